// The inside of an index run, shared by its two halves: the run as a whole (index_run.cc)
// and the steps of one document (doc_pipeline.cc). Not for use outside the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "indexing/embed_config.h"
#include "indexing/run/index_run.h"
#include "indexing/run/parse_ahead.h"
#include "indexing/run/run_env.h"
#include "records/records.h"

namespace tess::indexing::internal {

class RunWrites;

// What a run knows once it holds the run lock; filled once, read by every document.
struct RunContext {
  RunEnv env;
  std::string kb_id;
  std::string source;
  EmbedConfig config;
  uint64_t space = 0;  // fingerprint of the embedding signature, stored with every vector
  EmbedFn embed;
  SleepFn sleep;
  std::vector<std::filesystem::path> docs;  // the document list, after the tombstone filter
  std::vector<std::string> doc_ids;         // the id of each document, looked up once
  std::optional<ParseAhead> parse_ahead;
  RunWrites* writes = nullptr;  // every write of the run, for as long as it holds the lock
  ImportResult result;
};

enum class DocOutcome {
  kNext,       // go on with the next document
  kCancelled,  // the pause gate answered cancelled at this document
  kEndRun,     // the database lock carries its failure mark, or the process is ending
};

// Takes the document at `index` through every step, updating `run.result`.
DocOutcome index_document(RunContext& run, size_t index);

}  // namespace tess::indexing::internal
