/*
 * Starts and stops the folder watchers of knowledge bases and stores the flag that says whether
 * one is wanted. A notifier is given an event channel, a FolderWatcher gets the same channel with
 * the ignore rules and the clock, and each batch it passes on is spawned as a change task on the
 * runtime. state.watchers holds the watchers by knowledge base id under its own lock, and taking
 * an entry out ends that watch. The flag lives in the kbs table and is written separately, under
 * the database lock.
 */
#include "library/folder_watch.h"

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "base/time.h"
#include "library/watcher/change_task.h"
#include "library/watcher/inotify_notifier.h"
#include "library/watcher/pending_changes.h"
#include "store/app_state.h"
#include "store/db/row_readers.h"

namespace tess::library {
namespace {

// The error_code overload does not throw: a missing or unreadable path gives false. A symbolic
// link to a directory counts as one.
bool names_directory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec) && !ec;
}

// Each batch becomes a change task on the runtime; the watcher thread does not wait for it.
BatchSink change_task_sink(platform::Shell& shell, std::string kb_id,
                           std::shared_ptr<PendingChanges> pending, const LibrarySeams& seams) {
  // Holds the shell by reference, so the shell must outlive the sink and the tasks spawned from
  // it.
  return [&shell, runtime = &shell.runtime(), kb_id = std::move(kb_id),
          pending = std::move(pending), run = seams.run,
          observe = seams.watch.observe_batch](std::vector<std::filesystem::path> batch) {
    // Called before the spawn, while the batch is still whole; the next statement moves it into
    // the task.
    if (observe) observe(batch);
    // The id, pending and run are copied for each task because the sink is called again for later
    // batches. The task is mutable so that it can move its batch on.
    runtime->spawn([&shell, kb_id, pending, run, batch = std::move(batch)]() mutable {
      folder_change_task(shell, kb_id, pending, std::move(batch), run);
    });
  };
}

// mounted_path is empty for a knowledge base whose column is NULL, which leaves nothing to watch.
struct KbWatchRow {
  std::optional<std::string> mounted_path;
  std::string ignore_rules;
};

// A missing row is an error here. An UPDATE that matches no row succeeds, so this read is what
// makes kb_set_watch_with fail for an unknown id.
Result<KbWatchRow> read_watch_row(store::AppState& state, const std::string& id) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        db->prepare("SELECT mounted_path, ignore_rules FROM kbs WHERE id=?1"));
  TESS_TRY(stmt.bind_all(id));
  TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return Error::text("Query returned no rows");
  KbWatchRow out;
  TESS_ASSIGN_OR_RETURN(out.mounted_path, stmt.optional_text(0));
  TESS_ASSIGN_OR_RETURN(out.ignore_rules, stmt.text(1));
  return out;
}

Status set_watching(store::AppState& state, const std::string& id, bool watch) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        db->prepare("UPDATE kbs SET watching=?1, updated_at=?2 WHERE id=?3"));
  TESS_TRY(stmt.bind_all(int64_t{watch ? 1 : 0}, now_iso(), id));
  return stmt.run();
}

}  // namespace

Status start_folder_watch(platform::Shell& shell, store::AppState& state, std::string_view kb_id,
                          const std::string& folder, const std::string& rules,
                          const LibrarySeams& seams) {
  if (!names_directory(folder)) return Error::text("watch path is not a directory: " + folder);
  // From here on the old watcher is gone, so a failure further down returns with none stored for
  // this id.
  stop_folder_watch(state, kb_id);

  // The channel and the watch thread share one clock, so their times can be compared.
  std::shared_ptr<WatchClock> clock = seams.watch.clock ? seams.watch.clock : steady_watch_clock();
  auto events = std::make_shared<WatchChannel>(clock);
  Result<std::unique_ptr<ChangeNotifier>> notifier =
      seams.watch.notifier ? seams.watch.notifier(events) : make_inotify_notifier(events);
  if (!notifier.ok()) return Error::text("watcher init failed: " + notifier.error().message());
  // The folder is watched before the thread starts, so a failure here leaves no thread to end.
  if (Status watching = (*notifier)->watch(folder); !watching.ok()) {
    return Error::text("watch failed: " + watching.error().message());
  }

  // Shared between the watch thread and the change tasks; a task that outlasts the watcher still
  // owns it.
  auto pending = std::make_shared<PendingChanges>();
  WatchThreadContext context{
      .events = events,
      .rules = parse_ignore_rules(rules),
      .kb_id = std::string(kb_id),
      .pending = pending,
      .clock = std::move(clock),
      .quiet_period = seams.watch.quiet_period,
      .on_batch = change_task_sink(shell, std::string(kb_id), pending, seams),
  };
  Result<std::unique_ptr<FolderWatcher>> started =
      FolderWatcher::start(std::move(notifier).value(), std::move(context));
  if (!started.ok()) return Error::text("watcher init failed: " + started.error().message());
  std::shared_ptr<FolderWatcher> watcher = std::move(started).value();

  auto watchers = state.watchers.lock();
  // With the failure mark the new watcher is dropped at once, and the start still counts
  // as done; a watcher already stored under the id is dropped here, under the lock.
  if (!watchers.poisoned()) watchers->insert_or_assign(std::string(kb_id), std::move(watcher));
  // Already empty after the store above. With the failure mark it ends the new watcher while the
  // lock is held; left to the end of the function, that would happen after the unlock, since
  // watcher was declared first.
  watcher.reset();
  return ok_status();
}

// Does nothing when no watcher is stored under the id, so a start can call it unconditionally.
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

// Changes only the database; a stored watcher is not touched.
Status clear_kb_watching(store::AppState& state, std::string_view kb_id) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        db->prepare("UPDATE kbs SET watching=0, updated_at=?1 WHERE id=?2"));
  TESS_TRY(stmt.bind_all(now_iso(), kb_id));
  return stmt.run();
}

// The local pointer keeps the state alive during the start. A failure is only returned, and the
// watching flag stays as it is.
Status start_watched_kb(platform::Shell& shell, const store::WatchedKb& kb) {
  std::shared_ptr<store::AppState> state = shell.state<store::AppState>();
  if (!state) return Error::text("watcher init failed: the application state is not registered");
  return start_folder_watch(shell, *state, kb.id, kb.mounted_path, kb.ignore_rules);
}

Status kb_set_watch_with(platform::Shell& shell, store::AppState& state, const std::string& id,
                         bool watch, const LibrarySeams& seams) {
  TESS_ASSIGN_OR_RETURN(KbWatchRow row, read_watch_row(state, id));
  // Written before the watcher changes, so a failed write returns with the watcher as it was.
  TESS_TRY(set_watching(state, id, watch));
  if (!watch) {
    stop_folder_watch(state, id);
    return ok_status();
  }
  // Without a mounted folder the flag stays set and no watcher is started.
  if (!row.mounted_path) return ok_status();
  Status started = start_folder_watch(shell, state, id, *row.mounted_path, row.ignore_rules, seams);
  // The result is ignored so that the caller gets the reason the start failed.
  if (!started.ok()) (void)clear_kb_watching(state, id);
  return started;
}

Status kb_set_watch(platform::Shell& shell, store::AppState& state, const std::string& id,
                    bool watch) {
  return kb_set_watch_with(shell, state, id, watch, LibrarySeams{});
}

}  // namespace tess::library
