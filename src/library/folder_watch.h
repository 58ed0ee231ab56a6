// Stopping a knowledge base's folder watcher. The watchers live in the application state's
// map, at most one per knowledge base; dropping a watcher closes its channel, and its
// thread then ends on its own.
#pragma once

#include <string_view>

#include "store/app_state.h"

namespace tess::library {

// Removes and drops the knowledge base's watcher under the watchers lock; nothing when none
// runs. Removes nothing when that lock carries its failure mark. Never fails.
void stop_folder_watch(store::AppState& state, std::string_view kb_id);

}  // namespace tess::library
