// How one document of an index run ends, shared by its steps (doc_pipeline.cc) and by the
// write of the finished documents (run_writes.cc): its events, the failure procedure,
// the close of a stopped document and what its write answered. Not for use outside the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "indexing/run/index_pipeline.h"

namespace tess::indexing::internal {

// A document of the run's list; the path and id live in the run's lists.
struct DocRef {
  size_t index = 0;
  const std::filesystem::path& path;
  const std::string& id;
  std::string name;
  bool was_indexed = false;  // read when the document's turn came
};

// An "index:progress" event of the document (with runTotal the run's length).
void emit_doc_progress(RunContext& run, const DocRef& doc, double progress, std::string_view status,
                       std::optional<std::string> error, uint64_t run_done);

// The failure procedure: count it in `counter`, list it in the errors, record it on the row,
// send the final event. A document the user deleted meanwhile is counted as skipped
// instead and nothing else happens: recording its failure would bring its row back. The
// failure is also held in the state's unwritten outcomes until the run has written it.
void fail_document(RunContext& run, const DocRef& doc, std::string_view message, int64_t& counter);

// Closes a document the user stopped (see finish_stopped_doc).
void finish_stopped(RunContext& run, const DocRef& doc);

// Counts and reports what the store answered for the document's write: written (its
// final event "indexed"), refused as deleted or stopped (skipped), or failed.
void report_write(RunContext& run, const DocRef& doc, const Result<size_t>& written);

}  // namespace tess::indexing::internal
