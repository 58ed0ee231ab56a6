// The settings commands: every row of the settings table as one key map, and the upsert of
// one pair, which also refreshes the in-memory gateway URL when that key is written. Both
// refuse a database lock that carries the failure mark.
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "store/app_state_fwd.h"

namespace tess::store {

// Every settings row, key -> value, except a "payload_secret" row an older store left (a
// secret). Errors: "poisoned lock: another task failed inside", the engine's message (also
// when any row cannot be read as text).
Result<std::map<std::string, std::string>> settings_get_all(AppState& state);

// Upserts the pair; any key is accepted. For "gateway_url" the copy in `state` follows
// (taken under its own lock while the database lock is held; left as it was when that lock
// is marked). "payload_secret" goes into the vault instead, and a row an older store left
// for it is removed. Errors: the poisoned-lock text, the engine's message, the vault's.
Status settings_set(AppState& state, std::string key, std::string value);

}  // namespace tess::store
