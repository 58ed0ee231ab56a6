/*
 * Turns a stream of change events into batches separated by silence. Events pass through the path
 * filter into the pending list, and a wait that runs out without a message takes that list and
 * hands it to the batch sink. The watcher object owns the thread and ends it by closing the
 * channel they share.
 */
#include "library/watcher/folder_watcher.h"

#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "base/diag.h"
#include "base/escaped_exception.h"
#include "parsing/core/doc_kinds.h"

namespace tess::library {

std::vector<std::filesystem::path> filter_changed_paths(
    std::span<const std::filesystem::path> paths, std::span<const IgnoreRule> rules) {
  std::vector<std::filesystem::path> kept;
  for (const std::filesystem::path& path : paths) {
    std::error_code ec;
    // Deleted files drop out here too, so a deletion by itself queues nothing.
    if (!std::filesystem::is_regular_file(path, ec) || ec) continue;
    if (!parsing::is_supported_ext(path)) continue;
    if (matching_rule_for_path(rules, path)) continue;
    kept.push_back(path);
  }
  return kept;
}

void folder_watch_thread(WatchThreadContext context) {
  const std::optional<std::string> what = escaped_exception([&] {
    while (true) {
      // Every message, also one whose paths are all dropped, starts a new quiet period.
      const WatchClock::TimePoint deadline = context.clock->now() + context.quiet_period;
      WatchChannel::Received got = context.events->receive_until(deadline);
      if (got.outcome == WatchChannel::Outcome::kClosed) return;
      if (got.outcome == WatchChannel::Outcome::kTimeout) {
        // Without a value when nothing is pending or the list is poisoned; the sink is not called
        // then.
        std::optional<std::vector<std::filesystem::path>> batch = take_pending(*context.pending);
        if (batch && context.on_batch) context.on_batch(std::move(*batch));
        continue;
      }
      if (auto* change = std::get_if<ChangeEvent>(&*got.message)) {
        add_pending(*context.pending, filter_changed_paths(change->paths, context.rules));
      } else {
        diag_line("[watch] error: " + std::get<NotifierError>(*got.message).message);
      }
    }
  });
  if (what) diag_line("[watch] error: watcher of " + context.kb_id + " stopped: " + *what);
}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(
    std::unique_ptr<ChangeNotifier> notifier, WatchThreadContext context) {
  std::unique_ptr<FolderWatcher> watcher(new FolderWatcher(std::move(notifier), context.events));
  try {
    // The constructor copied context.events before this move. If the thread cannot start, the
    // watcher's destructor still drops the notifier and closes the channel.
    watcher->thread_ = std::thread(folder_watch_thread, std::move(context));
  } catch (const std::system_error& e) {
    return Error::text(e.what());
  }
  return watcher;
}

FolderWatcher::~FolderWatcher() {
  // The notifier first, so nothing is sent into a closed channel; then the close wakes
  // the thread wherever it waits.
  notifier_.reset();
  events_->close();
  if (!thread_.joinable()) return;
  // The last owner may let go inside on_batch, on the watcher thread itself, and a thread cannot
  // join itself. The loop owns its context by value, so it can finish after the watcher is gone.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace tess::library
