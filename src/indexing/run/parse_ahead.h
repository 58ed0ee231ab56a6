// Text extraction ahead of the current document: while one document is chunked and embedded,
// up to two later ones are parsed on the runtime's blocking threads. Results are handed out
// in document order whatever order the parses finish in; images are never parsed ahead
// (OCR is heavy), they are parsed alone when their turn comes.
//
// Each parse records the file's fingerprint before it reads the content, so the stored
// fingerprint can never describe a newer version of the file than the text that was indexed.
// A failed parse keeps its error for the document's turn; the document is not parsed again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "parsing/core/doc_kinds.h"
#include "runtime/runtime.h"

namespace tess::indexing {

// Extracts the pages of one file; runs on a blocking thread and may be called concurrently.
using ParseFn = std::function<Result<std::vector<parsing::PageText>>(const std::filesystem::path&)>;

struct ParsedDoc {
  std::string fingerprint;  // taken just before the content was read
  Result<std::vector<parsing::PageText>> pages;
};

// Parse results outstanding (started and not yet collected, plus parked) at any time.
inline constexpr size_t kParseAheadLimit = 2;

// One per run. Used from the run's task only. Dropping it abandons the parses in flight.
class ParseAhead {
 public:
  ParseAhead(runtime::Runtime& runtime, ParseFn parse, std::vector<std::filesystem::path> docs);

  // At the turn of document `index`: forgets results of earlier documents and starts parses
  // of the next non-image documents while fewer than kParseAheadLimit are outstanding.
  void advance(size_t index);

  // The pages of document `index`: its parked result, else the result of its parse in
  // flight (parking those of later documents as they finish), else a parse of its own,
  // started only once nothing else is in flight. A parse that threw or could not run gives
  // "index_worker_panicked: <reason>". `before_wait`, when given, is called once before the
  // first wait for a parse that has not finished yet.
  ParsedDoc take(size_t index, const std::function<void()>& before_wait = {});

  // Parses started and not yet collected.
  size_t in_flight() const { return tasks_.size(); }

 private:
  struct Outcome {
    size_t index = 0;
    ParsedDoc doc;
  };
  static Outcome run_parse(const ParseFn& parse, const std::filesystem::path& path, size_t index);

  runtime::Runtime& runtime_;
  std::shared_ptr<const ParseFn> parse_;
  std::vector<std::filesystem::path> docs_;
  runtime::TaskSet<Outcome> tasks_;
  std::map<size_t, ParsedDoc> parked_;
  size_t next_spawn_ = 0;
};

}  // namespace tess::indexing
