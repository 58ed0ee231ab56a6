// The payload secret that gateway envelopes are sealed with. It lives in the vault entry
// "payload_secret", set and cleared from the window and never read back there; a
// "payload_secret" settings row that an older store left is moved into the vault when it is
// first needed. A default may be supplied with the build (TESS_DEFAULT_PAYLOAD_SECRET); the
// sources hold none.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"
#include "store/vault.h"

namespace tess::llm {

inline constexpr std::string_view kPayloadSecretKey = store::kPayloadSecretEntry;

// The default payload secret the build was configured with (empty when none was given).
std::string_view default_payload_secret();

// What a caller does with a database lock that carries the failure mark.
enum class MarkedLock { kRefuse, kTakeOver };

// The secret for one sealing, in this order: the vault entry when it is not blank (a secret
// is used exactly as stored, blanks around it included); else the
// settings row of an older store when it is not blank, which is moved into the vault (the
// row is deleted only once the vault holds it, so a failing vault loses nothing); else the
// build's default. Empty when there is none. Once the vault holds a secret, a row left
// beside it can never be used and is deleted too. A vault that cannot be read counts as
// holding nothing (and is not written). Error: only the poisoned-lock text, with kRefuse.
Result<std::string> load_payload_secret(store::AppState& state, MarkedLock marked);

// The `payload_secret_status` command: whether a payload secret is stored ("set", after
// the move of an older store's row) and whether the build supplied a default
// ("buildDefault"). Never the secret itself. Uses a marked lock all the same.
Result<Json> payload_secret_status(store::AppState& state);

}  // namespace tess::llm
