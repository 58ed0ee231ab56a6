// The index run: brings an ordered list of files of one knowledge base into the store as
// searchable documents (extract, chunk, embed, write), one run at a time in the whole
// application, with progress events, pause, cancel, per-document stop and the rate limit
// of `IndexControl`. Started by the knowledge-base commands and the folder watcher.
//
// How its writes reach the disk (all of it in RunWrites, run_writes.h):
// - A document's row put into 'indexing', with its first progress value, and each later
//   progress value are small transactions of their own, committed without waiting for the
//   disk (see write_progress_row): a kill keeps them, and whoever looks next finds them.
// - A finished document (vectors complete) is kept in memory, its row still 'indexing', and
//   written with the next ones: a write of many small documents costs the keyword index one
//   new segment, and the disk one sync, instead of one each. Kept documents are written at
//   1024 documents or 8 MiB, and once the oldest has waited 250 ms (kWriteGroupMaxAge),
//   whatever the run waits for next: after a document, while a parse still runs, and before
//   a pause, the rate limit, an OCR, an embedder that is not the hashing one, and the end of
//   the run (so before the run lock is released and "index:done" is sent).
// - The run owns that write from its first row to its commit: one transaction under one
//   hold of the database lock, which no other command can enter, end or run a part of. The
//   documents that committed get their final event "indexed", and their counts, under that
//   same hold, so a command that deletes or stops one comes after its event, and one that
//   came before keeps it from being written (the store refuses it as deleted or stopped).
//   A document whose write failed, or whose transaction did not commit (a full disk, an I/O
//   error: the engine's message), fails through the failure procedure of doc_outcomes.h with
//   its row, its event and the counts. Until then a kept document is 'indexing' to everyone,
//   and a kill leaves it so; the next start fails it as interrupted and the next run redoes
//   it.
// - A failure the disk refuses as well (its row would go on saying 'indexing') is held in
//   the state's unwritten outcomes, which the reads show in place of the row's status; they
//   are written at the end of the run, at the start of a later run and at the end of the
//   process, whichever finds room first.
// - When the process ends, the run stops at its next document, writes what it kept, and
//   ends as usual.
#pragma once

#include <chrono>
#include <cstdint>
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
#include "store/app_state_fwd.h"

namespace tess::indexing {

inline constexpr std::chrono::milliseconds kIndexLockTimeout{120'000};
inline constexpr size_t kEmbedBatchTexts = 64;
// How long a finished document waits in memory, at most, before it is written.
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
  // Counts how long the run holds the database lock (kept by RunWrites); null for none.
  DbLockStats* lock_stats = nullptr;
  // How long a finished document may wait in memory before it is written with the ones
  // finished after it.
  std::chrono::milliseconds group_age = kWriteGroupMaxAge;
};

// Runs the whole job on the calling task (blocking it) and returns its summary, which is
// also emitted as "index:done". Never fails: every problem is reported in the result.
// `source` is "upload" or "folder"; `explicit_run` is true for documents the user named
// (retry, re-index). When it ends, no document of `paths` is left 'indexing' (on disk, or
// where the disk refused, in what the reads show) and the vector cache has been emptied.
// The result's `disk_full` counts the documents that failed for a full disk.
ImportResult run_index_job(platform::Shell& shell, store::AppState& state, std::string_view kb_id,
                           std::vector<std::filesystem::path> paths, std::string_view source,
                           bool explicit_run, const IndexRunOptions& options = {});

// Files their caller has just looked at one by one (a mount's walk), with what that look
// found: each one's length, and that none is one of the data root's own files (the look was
// `DataRootFiles::look_at`). A run over them leaves out its own look at every file before
// the first document.
struct LookedAtFiles {
  std::vector<std::filesystem::path> paths;
  std::vector<int64_t> sizes;  // one for each path, in the same order
};

ImportResult run_index_job(platform::Shell& shell, store::AppState& state, std::string_view kb_id,
                           LookedAtFiles files, std::string_view source, bool explicit_run,
                           const IndexRunOptions& options = {});

}  // namespace tess::indexing
