// The index run: brings an ordered list of files of one knowledge base into the store as
// searchable documents (extract, chunk, embed, write), one run at a time in the whole
// application, with progress events, pause, cancel, per-document stop and the rate limit
// of `IndexControl`. Started by the knowledge-base commands and the folder watcher.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "indexing/embed_config.h"
#include "indexing/embed_types.h"
#include "indexing/run/index_waits.h"
#include "indexing/run/parse_ahead.h"
#include "indexing/run/run_env.h"
#include "parsing/parse_document.h"
#include "platform/shell.h"
#include "records/records.h"
#include "store/app_state.h"

namespace tess::indexing {

inline constexpr std::chrono::milliseconds kIndexLockTimeout{120'000};
inline constexpr size_t kEmbedBatchTexts = 64;
// How old a run's write group grows before it is committed after a document.
inline constexpr std::chrono::milliseconds kWriteGroupMaxAge{250};

inline constexpr std::string_view kIndexBusyMessage =
    "index_busy: Another indexing task is still running; wait for it to finish and retry.";
inline constexpr std::string_view kInterruptedMessage =
    "interrupted: indexing ended before this document finished; rebuild the index to retry";
inline constexpr std::string_view kDbLockedMessage = "db_locked";

// Turns one batch of (already prefixed) chunk texts into vectors.
using EmbedFn = std::function<Result<Vectors>(
    const EmbedConfig& config, std::span<const std::string> texts, const EmbedProgress& progress)>;

// The seams of a run. The defaults are the application's; tests replace them.
struct IndexRunOptions {
  // How long the run waits for the index-run lock before its documents fail as busy.
  std::chrono::milliseconds lock_timeout = kIndexLockTimeout;
  // Empty: `embed_texts` with the state's HTTP client and local engine.
  EmbedFn embed;
  // Empty: `parse_document` with the run's OCR snapshot and `parse_env` (whose OCR engine,
  // when empty, is the models' of the OCR folder).
  std::function<Result<std::vector<parsing::PageText>>(
      const std::filesystem::path& path, bool ocr_enabled, const std::filesystem::path& ocr_dir)>
      parse;
  parsing::ParseEnv parse_env;
  // Empty: the runtime's timer.
  SleepFn sleep;
  // Counts how long the run holds the database lock; null for none.
  DbLockStats* lock_stats = nullptr;
  // How old the run's write group may grow before it is committed after a document; finished
  // documents kept in memory are written by then at the latest.
  std::chrono::milliseconds group_age = kWriteGroupMaxAge;
};

// Runs the whole job on the calling task (blocking it) and returns its summary, which is
// also emitted as "index:done". Never fails: every problem is reported in the result.
// `source` is "upload" or "folder"; `explicit_run` is true for documents the user named
// (retry, re-index). When it ends, no document of `paths` is left 'indexing' and the vector
// cache has been emptied.
ImportResult run_index_job(platform::Shell& shell, store::AppState& state, std::string_view kb_id,
                           std::vector<std::filesystem::path> paths, std::string_view source,
                           bool explicit_run, const IndexRunOptions& options = {});

}  // namespace tess::indexing
