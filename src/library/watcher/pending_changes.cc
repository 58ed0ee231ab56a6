/*
 * Keeps waiting paths in a list for their order and in a set against repeats, changing both under
 * one lock.
 */
#include "library/watcher/pending_changes.h"

#include <utility>

namespace tess::library {

void add_pending(PendingChanges& pending, std::span<const std::filesystem::path> paths) {
  auto held = pending.paths.lock();
  if (held.poisoned()) return;
  for (const std::filesystem::path& path : paths) {
    if (held->held.insert(path.native()).second) held->order.push_back(path);
  }
}

std::optional<std::vector<std::filesystem::path>> take_pending(PendingChanges& pending) {
  auto held = pending.paths.lock();
  if (held.poisoned() || held->order.empty()) return std::nullopt;
  // Emptied together with the list; otherwise a path taken once could never be added again.
  held->held.clear();
  return std::exchange(held->order, {});
}

}  // namespace tess::library
