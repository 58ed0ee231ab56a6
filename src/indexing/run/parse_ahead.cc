/*
 * Runs parses on blocking threads and hands their results back by document index. The caller goes
 * through the documents in rising order, calling advance() and then take() for each; advance()
 * fills the free slots, and take() collects finished tasks until the wanted one turns up. Running
 * tasks and parked results share one limit, so a parked result holds its slot until it is taken or
 * passed by. Tasks share only the parse function and the finish counter with this object, both
 * through shared pointers.
 */
#include "indexing/run/parse_ahead.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "base/escaped_exception.h"
#include "parsing/core/doc_kinds.h"
#include "store/docs/file_facts.h"

namespace tess::indexing {
namespace {

// Images (png, jpg, jpeg, webp, tif, tiff, bmp) are read by OCR.
bool is_image(const std::filesystem::path& path) {
  const std::optional<parsing::DocKind> kind = parsing::doc_kind_of(path);
  return kind && kind->route == parsing::DocRoute::kImage;
}

bool plain_text(const std::filesystem::path& path) {
  const std::optional<parsing::DocKind> kind = parsing::doc_kind_of(path);
  return kind && kind->route == parsing::DocRoute::kPlainText;
}

bool small_plain_text(const std::filesystem::path& path) {
  if (!plain_text(path)) return false;
  // Fails for anything but a regular file (a FIFO among them), which goes the usual way.
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return !ec && size <= kReadInTurnBytes;
}

Error panicked(std::string_view reason) {
  return Error::text("index_worker_panicked: " + std::string(reason));
}

}  // namespace

ParseAhead::ParseAhead(runtime::Runtime& runtime, ParseFn parse,
                       std::vector<std::filesystem::path> docs, std::span<const int64_t> sizes)
    : runtime_(runtime),
      parse_(std::make_shared<const ParseFn>(std::move(parse))),
      docs_(std::move(docs)),
      in_turn_(docs_.size(), -1) {
  // On a count mismatch, as with the default empty span, the entries stay -1 and read_in_turn()
  // looks at each file when first asked.
  if (sizes.size() != docs_.size()) return;
  for (size_t i = 0; i < docs_.size(); ++i) {
    // A negative size turns into a huge unsigned value here, so it counts as too large to read in
    // turn.
    const bool small = static_cast<uintmax_t>(sizes[i]) <= kReadInTurnBytes;
    in_turn_[i] = plain_text(docs_[i]) && small ? 1 : 0;
  }
}

bool ParseAhead::read_in_turn(size_t index) {
  if (in_turn_[index] < 0) in_turn_[index] = small_plain_text(docs_[index]) ? 1 : 0;
  return in_turn_[index] == 1;
}

ParseAhead::Outcome ParseAhead::run_parse(const ParseFn& parse, const std::filesystem::path& path,
                                          size_t index, std::optional<std::string> fingerprint) {
  Outcome out{index,
              ParsedDoc{fingerprint ? std::move(*fingerprint) : store::file_fingerprint(path),
                        Error::text("")}};
  // An exception becomes an error in the outcome, which keeps the index; a failed task would no
  // longer tell take() which document it was for.
  if (std::optional<std::string> what =
          escaped_exception([&] { out.doc.pages = parse(path, index); })) {
    out.doc.pages = panicked(*what);
  }
  return out;
}

void ParseAhead::advance(size_t index) {
  parked_.erase(parked_.begin(), parked_.lower_bound(index));
  // A document already behind us is never worth parsing.
  next_spawn_ = std::max(next_spawn_, index);
  // With one parse running and one result parked, 1 + 1 reaches the limit of 2 and nothing starts.
  while (next_spawn_ < docs_.size() && tasks_.size() + parked_.size() < kParseAheadLimit) {
    // The index moves on for skipped documents too, so none is spawned twice and a skipped one
    // takes no slot.
    const size_t i = next_spawn_++;
    if (is_image(docs_[i]) || read_in_turn(i)) continue;
    tasks_.spawn_blocking(runtime_, [parse = parse_, path = docs_[i], i, finished = finished_] {
      Outcome out = run_parse(*parse, path, i);
      finished->add();
      return out;
    });
  }
}

bool ParseAhead::wait_for_finished(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(finished_->mu);
  // The predicate is tested before sleeping, so a parse that finished earlier is not missed: 3
  // finished against 2 collected returns true at once.
  return finished_->cv.wait_until(lock, until, [&] { return finished_->count > collected_; });
}

ParsedDoc ParseAhead::take(size_t index, const ParseWait& wait,
                           const std::optional<std::string>& fingerprint) {
  if (auto it = parked_.find(index); it != parked_.end()) {
    ParsedDoc doc = std::move(it->second);
    parked_.erase(it);
    return doc;
  }
  if (read_in_turn(index)) {
    return std::move(run_parse(*parse_, docs_[index], index, fingerprint).doc);
  }
  // Without a deadline there is nothing to flush.
  bool flushed = !wait.flush || wait.flush_by == std::chrono::steady_clock::time_point::max();
  const auto flush = [&] {
    if (!flushed) wait.flush();
    flushed = true;
  };
  while (true) {
    // Waits up to the flush deadline for a parse to finish, then flushes and waits on.
    if (!flushed && !tasks_.has_finished() && !wait_for_finished(wait.flush_by)) flush();
    auto joined = tasks_.join_next();
    if (!joined) break;
    // A task that could not run (the runtime shut down) has lost which document it was for;
    // its document is parsed on its own below.
    if (!joined->ok()) continue;
    // Only tasks that ran are counted, matching add(); counting a lost one would make
    // wait_for_finished() overlook a later finish.
    ++collected_;
    Outcome outcome = std::move(*joined).value();
    if (outcome.index == index) return std::move(outcome.doc);
    // Outcomes of earlier documents are dropped here, since their turn has passed.
    if (outcome.index > index) parked_.insert_or_assign(outcome.index, std::move(outcome.doc));
  }
  // An image gets here because advance() never spawns it, after the loop has drained tasks_ and
  // parked the later results.
  auto own = runtime_.spawn_blocking(
      [parse = parse_, path = docs_[index], index] { return run_parse(*parse, path, index); });
  if (!flushed) {
    const auto now = std::chrono::steady_clock::now();
    // Rounding up keeps the flush from coming early: 0.4 ms left waits 1 ms, not 0.
    const auto left = wait.flush_by <= now
                          ? std::chrono::milliseconds(0)
                          : std::chrono::ceil<std::chrono::milliseconds>(wait.flush_by - now);
    if (!own.wait_for(left)) flush();
  }
  auto joined = own.join();
  if (!joined.ok()) return ParsedDoc{"", panicked(joined.error().message())};
  return std::move(std::move(joined).value().doc);
}

}  // namespace tess::indexing
