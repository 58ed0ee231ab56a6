// The changed files of one watched knowledge base waiting for the next batch: shared by its
// watcher thread (which adds and takes) and the change tasks it starts (which put a batch
// back when its run found the index busy). Each path is held once.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/poison_mutex.h"

namespace tess::library {

struct PendingPaths {
  std::vector<std::filesystem::path> order;  // as they arrived
  std::unordered_set<std::string> held;      // their texts, for the duplicate test
};

struct PendingChanges {
  runtime::PoisonMutex<PendingPaths> paths;
};

// Appends, in order, each path not held yet. Once the lock carries its failure mark
// nothing is appended (the paths are dropped).
void add_pending(PendingChanges& pending, std::span<const std::filesystem::path> paths);

// Takes out every held path, leaving none; nothing when none is held or the lock carries
// its failure mark.
std::optional<std::vector<std::filesystem::path>> take_pending(PendingChanges& pending);

}  // namespace tess::library
