// The seams through which start-up reaches the subsystems that fill them: the identity
// refresh, the local embedding model, the vector cache and the folder watcher. An empty
// slot means the subsystem is not part of this program; start-up then skips that work.
#pragma once

#include <functional>

#include "base/error.h"
#include "platform/shell.h"
#include "store/app_state_fwd.h"
#include "store/db/row_mappings.h"

namespace tess::app {

// Starts the watcher of one watched knowledge base; its result is not acted upon.
using WatcherStarter = std::function<Status(platform::Shell&, const store::WatchedKb&)>;

struct StartupServices {
  // One session refresh for a signed-in user: checks the token expiry and refreshes when
  // it is due. Called from the refresh loop and on focus, only while tokens are stored.
  std::function<void(platform::Shell&)> refresh_identity;
  // Loads the local embedding model; blocking, run on a blocking worker thread.
  std::function<Status(store::AppState&)> load_local_model;
  // Loads the vectors of the knowledge base with the most vectors into the cache.
  std::function<void(store::AppState&)> warm_vector_cache;
  WatcherStarter start_folder_watch;
};

}  // namespace tess::app
