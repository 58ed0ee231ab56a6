// Starting and stopping the folder watcher of a knowledge base, and the kb_set_watch
// command. The watchers live in the application state's map, at most one per knowledge
// base; dropping one stops its notifier and ends its thread at once (watcher/). Each
// settled batch of changes becomes a change task on the shell's runtime
// (watcher/change_task.h), so a watcher must be stopped before that runtime is destroyed
// (the application's state, which holds the watchers, is owned by the shell).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "indexing/run/index_run.h"
#include "library/watcher/change_notifier.h"
#include "library/watcher/folder_watcher.h"
#include "library/watcher/watch_clock.h"
#include "platform/shell.h"
#include "store/app_state_fwd.h"
#include "store/db/row_mappings.h"

namespace tess::library {

// The seams of the watchers. The application uses the defaults; tests move the clock by
// hand, shorten the quiet period and feed the channel instead of inotify.
struct WatchSeams {
  std::chrono::milliseconds quiet_period = kQuietPeriod;
  std::shared_ptr<WatchClock> clock;  // null: the steady clock
  NotifierFactory notifier;           // empty: inotify
  // Called on the watcher thread with each settled batch, before its change task starts.
  std::function<void(const std::vector<std::filesystem::path>& batch)> observe_batch;
};

// The seams of every command that starts index runs or watchers.
struct LibrarySeams {
  indexing::IndexRunOptions run;  // every run they start, the watchers' change tasks included
  WatchSeams watch;
};

// Starts the knowledge base's watcher over `folder` (the mounted path text) with the rule
// list `rules`, replacing one that runs. Errors: "watch path is not a directory: {}" (a
// running watcher is then left alone), "watcher init failed: {}", "watch failed: {}" (the
// old watcher is gone by then). Takes the watchers lock, never the database lock.
Status start_folder_watch(platform::Shell& shell, store::AppState& state, std::string_view kb_id,
                          const std::string& folder, const std::string& rules,
                          const LibrarySeams& seams = {});

// Removes and drops the knowledge base's watcher under the watchers lock; nothing when none
// runs. Removes nothing when that lock carries its failure mark. Never fails.
void stop_folder_watch(store::AppState& state, std::string_view kb_id);

// "UPDATE kbs SET watching=0, updated_at=?1 WHERE id=?2". Locks the database itself.
Status clear_kb_watching(store::AppState& state, std::string_view kb_id);

// The setup sequence's starter for a watched knowledge base with a mounted folder: the
// state comes from the shell.
Status start_watched_kb(platform::Shell& shell, const store::WatchedKb& kb);

// Stores the watching flag and starts or stops the watcher. Without a mounted folder the
// flag is stored and no watcher starts. A failed start sets the flag back to 0 and
// returns the start's error; a failed lookup (an unknown id among them) or update returns
// the database's text.
Status kb_set_watch(platform::Shell& shell, store::AppState& state, const std::string& id,
                    bool watch);
Status kb_set_watch_with(platform::Shell& shell, store::AppState& state, const std::string& id,
                         bool watch, const LibrarySeams& seams);

}  // namespace tess::library
