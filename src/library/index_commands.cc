/*
 * Builds the path list for an index run and hands it to run_index_job. An import passes its paths
 * straight on; a retry loads the rows, cancels a run that may hold one of them, then resets the
 * rows whose files exist; a re-index clears stop marks and reads the stored paths. The database
 * lock is taken inside these preparing steps and released when each returns, so it is not held
 * while the run waits or works. Retry and re-index pass true to the run as explicit requests,
 * import and the folder task pass false.
 */
#include "library/index_commands.h"

#include <system_error>
#include <utility>

#include "indexing/core/index_control.h"
#include "store/app_state.h"
#include "store/docs/file_facts.h"

namespace tess::library {
namespace {

std::vector<std::filesystem::path> to_paths(const std::vector<std::string>& texts) {
  return std::vector<std::filesystem::path>(texts.begin(), texts.end());
}

// Any error from the lookup counts as unreadable, not just a missing file: a folder that may not
// be searched gives false too. Symbolic links are followed, so a link whose target is gone also
// gives false.
bool metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// The separator goes before every part but the first, so one part comes back unchanged and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

ImportResult doc_import_with(platform::Shell& shell, store::AppState& state,
                             const std::string& kb_id, const std::vector<std::string>& paths,
                             const indexing::IndexRunOptions& options) {
  return indexing::run_index_job(shell, state, kb_id, to_paths(paths), "upload", false, options);
}

ImportResult doc_import(platform::Shell& shell, store::AppState& state, const std::string& kb_id,
                        const std::vector<std::string>& paths) {
  return doc_import_with(shell, state, kb_id, paths, {});
}

// The rows follow the order of doc_ids, and an id given twice gives two rows. An id that is
// unknown, belongs to another knowledge base or cannot be read is skipped without a word, so the
// caller sees only a shorter list.
std::vector<RetryRow> load_retry_rows(store::AppState& state, const std::string& kb_id,
                                      const std::vector<std::string>& doc_ids) {
  std::vector<RetryRow> rows;
  auto db = state.db.lock();
  for (const std::string& id : doc_ids) {
    auto stmt =
        db->prepare_cached("SELECT id, path, source, status FROM docs WHERE id=?1 AND kb_id=?2");
    if (!stmt.ok() || !stmt->bind_all(id, kb_id).ok()) continue;
    Result<bool> found = stmt->step();
    if (!found.ok() || !*found) continue;
    Result<std::string> row_id = stmt->text(0);
    Result<std::string> path = stmt->text(1);
    Result<std::string> source = stmt->text(2);
    Result<std::string> status = stmt->text(3);
    if (!row_id.ok() || !path.ok() || !source.ok() || !status.ok()) continue;
    rows.push_back(RetryRow{std::move(row_id).value(), std::move(path).value(),
                            std::move(source).value(), std::move(status).value()});
  }
  return rows;
}

// The row must say 'indexing' before the run starts: a run that cannot get its lock marks only
// such rows as failed. Clearing index_stopped keeps an earlier stop from making the run pass the
// document over.
Status reset_doc_for_retry(sqlite::Connection& conn, const std::string& doc_id) {
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement stmt,
      conn.prepare_cached("UPDATE docs SET status='indexing', progress=0, error=NULL, "
                          "index_stopped=0 WHERE id=?1"));
  TESS_TRY(stmt.bind_all(doc_id));
  return stmt.run();
}

// The two kinds of failure differ: a missing file is noted and the loop goes on, while a reset
// that fails ends the whole retry with the database's text.
Result<RetryPlan> prepare_retry(store::AppState& state, const std::vector<RetryRow>& rows) {
  RetryPlan plan;
  auto db = state.db.lock();
  for (const RetryRow& row : rows) {
    const std::filesystem::path path(row.path);
    if (!metadata_readable(path)) {
      const std::string message = "file_missing: " + row.path +
                                  " is no longer on disk; delete this entry instead of " +
                                  "retrying";
      auto stmt =
          db->prepare_cached("UPDATE docs SET status='failed', progress=0, error=?1 WHERE id=?2");
      // A failed write is ignored here, since the message still reaches the user through
      // plan.errors.
      if (stmt.ok() && stmt->bind_all(message, row.id).ok()) (void)stmt->run();
      // The row stores the bare message, while the list entry gets the document's name in front,
      // as in "a.txt: file_missing: ...", to tell several entries apart.
      plan.errors.push_back(store::doc_name_of(path) + ": " + message);
      continue;
    }
    // Set after the check for the file, so a missing file never decides the source. With present
    // rows "upload" and then "folder", the run gets "folder".
    plan.source = row.source;
    TESS_TRY(reset_doc_for_retry(*db, row.id));
    plan.paths.push_back(path);
  }
  return plan;
}

Result<ImportResult> doc_retry_with(platform::Shell& shell, store::AppState& state,
                                    const std::string& kb_id,
                                    const std::vector<std::string>& doc_ids,
                                    const indexing::IndexRunOptions& options) {
  // Must come before prepare_retry, which sets rows to 'indexing': the loop below needs the
  // statuses from before that change to tell whether a run may hold a document.
  const std::vector<RetryRow> rows = load_retry_rows(state, kb_id, doc_ids);
  if (rows.empty()) return Error::coded("doc_not_found", "select a failed document to retry");
  for (const RetryRow& row : rows) {
    // A row the disk refused the outcome of still says 'indexing', but no run holds it.
    if (row.status == "indexing" && !state.unwritten_outcomes.find(row.id)) {
      // The active run may hold this document: it ends first, and this run waits for it.
      (void)indexing::request_cancel(state.index_control);
      // One request cancels the run as a whole, so the other rows need no look.
      break;
    }
  }
  TESS_ASSIGN_OR_RETURN(RetryPlan plan, prepare_retry(state, rows));
  // There was at least one row, so an empty path list means that every file was missing and
  // plan.errors has an entry for each.
  if (plan.paths.empty()) return Error::coded("doc_retry_no_file", join(plan.errors, "; "));
  ImportResult result = indexing::run_index_job(shell, state, kb_id, std::move(plan.paths),
                                                plan.source, true, options);
  // The run's errors are appended to the plan's list, which then replaces them, so the
  // file_missing entries stay in front.
  plan.errors.insert(plan.errors.end(), std::make_move_iterator(result.errors.begin()),
                     std::make_move_iterator(result.errors.end()));
  result.errors = std::move(plan.errors);
  return result;
}

Result<ImportResult> doc_retry(platform::Shell& shell, store::AppState& state,
                               const std::string& kb_id, const std::vector<std::string>& doc_ids) {
  return doc_retry_with(shell, state, kb_id, doc_ids, {});
}

namespace {

// A re-index asked for is newer than an earlier stop of the same documents. A stop leaves its
// mark in the row until a run passes the document over; when no run reached it (that run was
// cancelled), the mark would make this run pass it over in silence.
Status clear_stop_marks(sqlite::Connection& conn, const std::string& kb_id,
                        const std::optional<std::vector<std::string>>& doc_ids) {
  // An absent list means the whole knowledge base, done in one statement. A list that is present
  // but empty skips the loop below and clears nothing.
  if (!doc_ids) {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                          conn.prepare_cached("UPDATE docs SET index_stopped=0 WHERE kb_id=?1 "
                                              "AND index_stopped=1"));
    TESS_TRY(stmt.bind_all(kb_id));
    return stmt.run();
  }
  for (const std::string& id : *doc_ids) {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                          conn.prepare_cached("UPDATE docs SET index_stopped=0 WHERE id=?1 AND "
                                              "kb_id=?2 AND index_stopped=1"));
    TESS_TRY(stmt.bind_all(id, kb_id));
    TESS_TRY(stmt.run());
  }
  return ok_status();
}

}  // namespace

// Marks are cleared and paths read under one hold of the lock. A failure to clear them ends the
// call, as does a failed read of the whole knowledge base; a single id that cannot be read is only
// left out.
Result<std::vector<std::string>> reindex_paths(
    store::AppState& state, const std::string& kb_id,
    const std::optional<std::vector<std::string>>& doc_ids) {
  std::vector<std::string> paths;
  auto db = state.db.lock();
  TESS_TRY(clear_stop_marks(*db, kb_id, doc_ids));
  if (!doc_ids) {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                          db->prepare("SELECT path FROM docs WHERE kb_id=?1"));
    TESS_TRY(stmt.bind_all(kb_id));
    while (true) {
      TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
      if (!row) break;
      TESS_ASSIGN_OR_RETURN(std::string path, stmt.text(0));
      paths.push_back(std::move(path));
    }
    return paths;
  }
  for (const std::string& id : *doc_ids) {
    // Only this knowledge base's documents: a path of another one is not indexed into it.
    auto stmt = db->prepare_cached("SELECT path FROM docs WHERE id=?1 AND kb_id=?2");
    if (!stmt.ok() || !stmt->bind_all(id, kb_id).ok()) continue;
    Result<bool> found = stmt->step();
    if (!found.ok() || !*found) continue;
    Result<std::string> path = stmt->text(0);
    if (path.ok()) paths.push_back(std::move(path).value());
  }
  return paths;
}

Result<ImportResult> doc_reindex_with(platform::Shell& shell, store::AppState& state,
                                      const std::string& kb_id,
                                      const std::optional<std::vector<std::string>>& doc_ids,
                                      const indexing::IndexRunOptions& options) {
  // Files are not checked for existence here, unlike in a retry: every stored path goes to the
  // run.
  TESS_ASSIGN_OR_RETURN(std::vector<std::string> paths, reindex_paths(state, kb_id, doc_ids));
  return indexing::run_index_job(shell, state, kb_id, to_paths(paths), "upload", true, options);
}

Result<ImportResult> doc_reindex(platform::Shell& shell, store::AppState& state,
                                 const std::string& kb_id,
                                 const std::optional<std::vector<std::string>>& doc_ids) {
  return doc_reindex_with(shell, state, kb_id, doc_ids, {});
}

void folder_index_task(platform::Shell& shell, const std::string& kb_id,
                       indexing::LookedAtFiles files, const indexing::IndexRunOptions& options) {
  // The shared pointer is held for the whole run, so the state outlives this detached task even if
  // the shell lets go of it meanwhile.
  std::shared_ptr<store::AppState> state = shell.state<store::AppState>();
  if (!state) return;
  (void)indexing::run_index_job(shell, *state, kb_id, std::move(files), "folder", false, options);
}

}  // namespace tess::library
