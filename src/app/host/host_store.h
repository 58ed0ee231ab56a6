// How tessaloom-host reaches the store until the full setup sequence serves it too: resolve
// the data root, open the database, build the application state and register it with the
// shell. Nothing is inserted and no background work is started.
#pragma once

#include <memory>

#include "base/error.h"
#include "platform/shell.h"
#include "store/app_state.h"

namespace tess::app {

// The error is the step's own text (data root, database, shared HTTP client).
Result<std::shared_ptr<store::AppState>> open_store_for_host(platform::Shell& shell);

}  // namespace tess::app
