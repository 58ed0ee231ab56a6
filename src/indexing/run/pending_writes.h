// The documents of an index run whose vectors are complete, kept in memory until they are
// written together (see write_parsed_documents): a write of many small documents costs the
// keyword index one new segment of its index, and the merging that follows, instead of one per
// document, which is a large part of what such a document's write costs otherwise.
//
// They are written once 1024 are kept or their texts and vectors reach 8 MiB, and whenever
// the run's write group commits: at its 250 ms age bound, before anything that may wait, and
// when the run leaves its documents, before "index:done". So a finished document waits no
// longer than its rows would have waited for their commit. Until it is written its row stays
// 'indexing', as while it was being worked on: another user of the database sees it, stops
// it or deletes it as such, and the write answers "doc_stopped" or "doc_deleted" then. Its
// final event comes with the write, so it may follow events of the next documents; each
// document's own events keep their order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "indexing/embed_types.h"
#include "indexing/run/doc_outcomes.h"
#include "indexing/run/index_pipeline.h"
#include "parsing/core/doc_kinds.h"
#include "text/chunk.h"

namespace tess::indexing::internal {

// A document ready to be written.
struct FinishedDoc {
  DocRef doc;
  std::string fingerprint;  // taken before its file was read
  std::vector<parsing::PageText> pages;
  std::vector<text::TextChunk> chunks;
  Vectors vectors;
};

// Used from the run's task only.
class PendingWrites {
 public:
  explicit PendingWrites(RunContext& run) : run_(run) {}
  PendingWrites(const PendingWrites&) = delete;
  PendingWrites& operator=(const PendingWrites&) = delete;

  // Keeps the document; writes it at once, with those kept before, when a bound is reached
  // or when no write group is open (each statement then stands alone).
  void add(FinishedDoc doc);
  // Writes every document kept and reports each one's outcome, in the order they came.
  // Call without the database lock.
  void write();

 private:
  static constexpr size_t kMaxDocs = 1024;
  static constexpr size_t kMaxBytes = size_t{8} << 20;

  RunContext& run_;
  std::vector<FinishedDoc> docs_;
  size_t bytes_ = 0;
};

}  // namespace tess::indexing::internal
