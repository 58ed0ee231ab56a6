// The folder watcher of one knowledge base: its notifier, the channel the notifier fills
// and the thread that turns the notifications into batches. The thread keeps, in memory
// and without touching the database, the changed files that could be documents; after a
// quiet period in which no notification at all arrived it hands the whole list to a batch
// sink (in the application: a change task on the runtime, change_task.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "library/core/ignore_rules.h"
#include "library/watcher/change_notifier.h"
#include "library/watcher/pending_changes.h"
#include "library/watcher/watch_channel.h"
#include "library/watcher/watch_clock.h"

namespace tess::library {

inline constexpr std::chrono::milliseconds kQuietPeriod{700};

// Receives each settled batch on the watcher thread; it must not block for long.
using BatchSink = std::function<void(std::vector<std::filesystem::path> batch)>;

struct WatchThreadContext {
  std::shared_ptr<WatchChannel> events;
  std::vector<IgnoreRule> rules;  // parsed once, when the watch starts
  std::string kb_id;
  std::shared_ptr<PendingChanges> pending;
  std::shared_ptr<WatchClock> clock;
  std::chrono::milliseconds quiet_period = kQuietPeriod;
  BatchSink on_batch;
};

// The paths of one change event that may become documents, in order: existing regular
// files (links followed) with a supported extension that no ignore rule matches.
std::vector<std::filesystem::path> filter_changed_paths(
    std::span<const std::filesystem::path> paths, std::span<const IgnoreRule> rules);

// The watcher thread's loop; returns once the channel is closed. Paths still pending then
// are dropped. Notifier errors are written as "[watch] error: {}".
void folder_watch_thread(WatchThreadContext context);

// Owns one running watch. Destroying it stops the notifier, closes the channel and joins
// the thread, which wakes at once; the destructor never waits for a quiet period.
class FolderWatcher {
 public:
  // `context.events` must be the channel `notifier` delivers into. The error is the
  // system's message when the thread cannot be started; the notifier is dropped then.
  static Result<std::unique_ptr<FolderWatcher>> start(std::unique_ptr<ChangeNotifier> notifier,
                                                      WatchThreadContext context);
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;
  ~FolderWatcher();

 private:
  FolderWatcher(std::unique_ptr<ChangeNotifier> notifier, std::shared_ptr<WatchChannel> events)
      : notifier_(std::move(notifier)), events_(std::move(events)) {}

  std::unique_ptr<ChangeNotifier> notifier_;
  std::shared_ptr<WatchChannel> events_;
  std::thread thread_;
};

}  // namespace tess::library
