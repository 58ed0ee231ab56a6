// Text extraction ahead of the current document: while one document is chunked and embedded,
// up to two later ones are parsed on the runtime's blocking threads. Results are handed out
// in document order whatever order the parses finish in; images are never parsed ahead
// (OCR is heavy), they are parsed alone when their turn comes. A small plain-text file is
// not handed to another thread either: it is read on the run's own thread at its turn, since
// the hand-over and the wake-up cost more than reading it.
//
// Each parse records the file's fingerprint before it reads the content, so the stored
// fingerprint can never describe a newer version of the file than the text that was indexed.
// A failed parse keeps its error for the document's turn; the document is not parsed again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "parsing/core/doc_kinds.h"
#include "runtime/runtime.h"

namespace tess::indexing {

// Extracts the pages of one file, given with its place in the run's document list; runs on a
// blocking thread and may be called concurrently.
using ParseFn = std::function<Result<std::vector<parsing::PageText>>(
    const std::filesystem::path& path, size_t index)>;

struct ParsedDoc {
  std::string fingerprint;  // taken just before the content was read
  Result<std::vector<parsing::PageText>> pages;
};

// What the caller does while a document waits for its parse: `flush` runs once, when the wait
// reaches `flush_by` (at once when that has passed), so that the caller's work kept for later
// is never held back by a slow parse for longer than it may wait anyway.
struct ParseWait {
  std::chrono::steady_clock::time_point flush_by = std::chrono::steady_clock::time_point::max();
  std::function<void()> flush;
};

// Parse results outstanding (started and not yet collected, plus parked) at any time.
inline constexpr size_t kParseAheadLimit = 2;

// Plain-text files up to this size are read in turn on the run's thread.
inline constexpr uintmax_t kReadInTurnBytes = 32 * 1024;

// One per run. Used from the run's task only. Dropping it abandons the parses in flight.
class ParseAhead {
 public:
  // `sizes`, when not empty, holds each document's length as its caller's look just found
  // it; whether a document is read in turn then needs no look at the file.
  ParseAhead(runtime::Runtime& runtime, ParseFn parse, std::vector<std::filesystem::path> docs,
             std::span<const int64_t> sizes = {});

  // At the turn of document `index`: forgets results of earlier documents and starts parses
  // of the next documents that are neither images nor read in turn while fewer than
  // kParseAheadLimit are outstanding.
  void advance(size_t index);

  // The pages of document `index`: its parked result, else, for a document read in turn,
  // a parse on the calling thread, else the result of its parse in flight (parking those
  // of later documents as they finish), else a parse of its own, started only once nothing
  // else is in flight. A parse that threw or could not run gives
  // "index_worker_panicked: <reason>". While it waits for a parse that has not finished,
  // `wait.flush` runs once the wait reaches `wait.flush_by`. A document read in turn takes
  // `fingerprint` when given, which the caller took of the file just before, instead of
  // looking at the file again.
  ParsedDoc take(size_t index, const ParseWait& wait = {},
                 const std::optional<std::string>& fingerprint = std::nullopt);

  // Parses started and not yet collected.
  size_t in_flight() const { return tasks_.size(); }

 private:
  struct Outcome {
    size_t index = 0;
    ParsedDoc doc;
  };
  static Outcome run_parse(const ParseFn& parse, const std::filesystem::path& path, size_t index,
                           std::optional<std::string> fingerprint = std::nullopt);
  // Whether document `index` is a small plain-text file; looked up once per document.
  bool read_in_turn(size_t index);

  // Counts the parses ahead that have finished, so that a wait for one can end at a deadline
  // (the task set's own wait has none). Shared with the parses, which may outlive the run.
  struct Finished {
    std::mutex mu;
    std::condition_variable cv;
    size_t count = 0;
    void add() {
      {
        std::lock_guard lock(mu);
        ++count;
      }
      cv.notify_all();
    }
  };
  // Waits until a parse ahead finished that was not collected yet, or until `until`.
  bool wait_for_finished(std::chrono::steady_clock::time_point until);

  runtime::Runtime& runtime_;
  std::shared_ptr<const ParseFn> parse_;
  std::vector<std::filesystem::path> docs_;
  runtime::TaskSet<Outcome> tasks_;
  std::shared_ptr<Finished> finished_ = std::make_shared<Finished>();
  size_t collected_ = 0;  // parses ahead collected from `tasks_`
  std::map<size_t, ParsedDoc> parked_;
  std::vector<int8_t> in_turn_;  // per document: -1 not looked up yet, else 0 or 1
  size_t next_spawn_ = 0;
};

}  // namespace tess::indexing
