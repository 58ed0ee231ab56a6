// The name of the backend's one application state, for the headers that only pass it on by
// reference: an edit to the state's fields then recompiles only the files that use them.
#pragma once

namespace tess::store {
struct AppState;
}  // namespace tess::store
