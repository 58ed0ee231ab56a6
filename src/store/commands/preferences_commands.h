// The interface's own preferences: whatever JSON value it saves, kept as "preferences.json"
// in the data root (pretty, two-space indent, object keys in ascending byte order, no
// final newline) and handed back unchanged. The backend never interprets it.
#pragma once

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"

namespace tess::store {

inline constexpr const char* kPreferencesFile = "preferences.json";

// Creates the data root when missing, then replaces the file in one step. Errors: the
// operating system's message.
Status save_preferences(AppState& state, Json preferences);

// The saved value; null when there is no file. Errors: the operating system's message, the
// JSON reader's message for a file that is not JSON.
Result<Json> load_preferences(AppState& state);

}  // namespace tess::store
