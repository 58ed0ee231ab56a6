#include "library/folder_watch.h"

#include <memory>

namespace tess::library {

void stop_folder_watch(store::AppState& state, std::string_view kb_id) {
  auto watchers = state.watchers.lock();
  if (watchers.poisoned()) return;
  auto it = watchers->find(kb_id);
  if (it == watchers->end()) return;
  // Dropped while the lock is held, so a start for the same knowledge base that follows
  // never overlaps the old watcher.
  std::shared_ptr<FolderWatcher> watcher = std::move(it->second);
  watchers->erase(it);
  watcher.reset();
}

}  // namespace tess::library
