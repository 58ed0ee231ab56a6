// The commands that send documents into an index run: doc_import (files the user picked),
// doc_retry (documents whose files still exist), doc_reindex (chosen documents or a whole
// knowledge base), and the folder index task a mount starts. Each prepares the rows the run
// relies on, then waits for the run on its own task (`run_index_job`, which also waits for
// the single index-run lock) and answers with the run's `ImportResult`. The `_with` forms
// take the run's seams (tests shorten the lock wait).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "indexing/run/index_run.h"
#include "platform/shell.h"
#include "records/records.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::library {

// One document row read for a retry.
struct RetryRow {
  std::string id;
  std::string path;
  std::string source;
  std::string status;
};

// What a retry hands to its run.
struct RetryPlan {
  std::vector<std::string> errors;  // one file_missing entry per file that is gone
  std::string source = "upload";    // the source of the last row whose file exists
  std::vector<std::filesystem::path> paths;
};

// An "upload" run over the paths as given, duplicates included. Never fails.
ImportResult doc_import(platform::Shell& shell, store::AppState& state, const std::string& kb_id,
                        const std::vector<std::string>& paths);
ImportResult doc_import_with(platform::Shell& shell, store::AppState& state,
                             const std::string& kb_id, const std::vector<std::string>& paths,
                             const indexing::IndexRunOptions& options);

// An explicit run over the requested documents of the knowledge base whose files exist;
// a document the active run holds cancels that run first. Errors: "doc_not_found: select a
// failed document to retry", "doc_retry_no_file: " with the file_missing entries joined by
// "; ", or the database's text when a reset fails. The result's errors begin with the
// file_missing entries.
Result<ImportResult> doc_retry(platform::Shell& shell, store::AppState& state,
                               const std::string& kb_id, const std::vector<std::string>& doc_ids);
Result<ImportResult> doc_retry_with(platform::Shell& shell, store::AppState& state,
                                    const std::string& kb_id,
                                    const std::vector<std::string>& doc_ids,
                                    const indexing::IndexRunOptions& options);

// An explicit "upload" run over the paths of the requested documents of this knowledge base
// (ids of other knowledge bases are passed over), or of all its documents when `doc_ids`
// is absent; the run happens, and "index:done" is emitted, also when there is none. Error:
// the database's text when the paths cannot be read.
Result<ImportResult> doc_reindex(platform::Shell& shell, store::AppState& state,
                                 const std::string& kb_id,
                                 const std::optional<std::vector<std::string>>& doc_ids);
Result<ImportResult> doc_reindex_with(platform::Shell& shell, store::AppState& state,
                                      const std::string& kb_id,
                                      const std::optional<std::vector<std::string>>& doc_ids,
                                      const indexing::IndexRunOptions& options);

// The "folder" run of a mount, started detached; its result goes out only as "index:done".
// Finds `AppState` through the shell; nothing happens while none is registered.
void folder_index_task(platform::Shell& shell, const std::string& kb_id,
                       indexing::LookedAtFiles files,
                       const indexing::IndexRunOptions& options = {});

// The steps of doc_retry and doc_reindex. Each takes the database lock once for its whole
// loop (a failure mark is ignored) and releases it before returning.
std::vector<RetryRow> load_retry_rows(store::AppState& state, const std::string& kb_id,
                                      const std::vector<std::string>& doc_ids);
Result<RetryPlan> prepare_retry(store::AppState& state, const std::vector<RetryRow>& rows);
// The caller holds the database lock.
Status reset_doc_for_retry(sqlite::Connection& conn, const std::string& doc_id);
Result<std::vector<std::string>> reindex_paths(
    store::AppState& state, const std::string& kb_id,
    const std::optional<std::vector<std::string>>& doc_ids);

}  // namespace tess::library
