/*
 * Turns rows of the traces table into records and carries out telemetry's updates and deletes on
 * it. The listing, the pending selection and the single lookup share one conversion, which also
 * redacts. A single lookup reports a row it cannot convert, while the other two drop it. Functions
 * given the state lock the database themselves; load_trace_row and read_traces rely on the
 * caller's lock.
 */
#include "telemetry/trace_rows.h"

#include <utility>

#include "base/args.h"
#include "store/app_state.h"
#include "store/db/row_readers.h"
#include "store/db/settings.h"
#include "telemetry/redact.h"

namespace tess::telemetry {

namespace column = store::column;

Result<Trace> trace_from_row(const sqlite::Statement& row) {
  Trace out;
  // The numbers are column positions in the select lists and have to change together with them.
  // Apart from the chunk ids, the first failing read returns at once, so no half-filled record
  // gets out.
  TESS_ASSIGN_OR_RETURN(out.trace_id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out.at, column::Text::read(row, 1));
  TESS_ASSIGN_OR_RETURN(out.session_id, column::Text::read(row, 2));
  TESS_ASSIGN_OR_RETURN(out.kb_id, column::Text::read(row, 3));
  TESS_ASSIGN_OR_RETURN(out.model, column::Text::read(row, 4));
  TESS_ASSIGN_OR_RETURN(out.tokens_in, column::Integer::read(row, 5));
  TESS_ASSIGN_OR_RETURN(out.tokens_out, column::Integer::read(row, 6));
  TESS_ASSIGN_OR_RETURN(out.latency_ms, column::Integer::read(row, 7));
  TESS_ASSIGN_OR_RETURN(out.status, column::Text::read(row, 8));
  // A damaged id list costs the trace its chunk ids, not its place in the listing.
  if (Result<std::string> ids = column::Text::read(row, 9); ids.ok()) {
    out.chunk_ids = read_text_list(*ids).value_or({});
  }
  TESS_ASSIGN_OR_RETURN(out.prompt_summary, column::Text::read(row, 10));
  TESS_ASSIGN_OR_RETURN(out.result_summary, column::Text::read(row, 11));
  TESS_ASSIGN_OR_RETURN(out.error, column::OptionalText::read(row, 12));
  TESS_ASSIGN_OR_RETURN(std::string request, column::Text::read(row, 13));
  // Only the record is redacted; the stored text stays as it was.
  out.request_json = redact_request_json(request);
  TESS_ASSIGN_OR_RETURN(out.response_json, column::Text::read(row, 14));
  TESS_ASSIGN_OR_RETURN(out.uploaded, column::Flag::read(row, 15));
  return out;
}

Result<std::optional<Trace>> load_trace_row(sqlite::Connection& conn, std::string_view trace_id) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare_cached(kTraceByIdSql));
  TESS_TRY(stmt.bind_all(trace_id));
  TESS_ASSIGN_OR_RETURN(bool found, stmt.step());
  // No row is a success with an empty optional, distinct from a failed step.
  if (!found) return std::optional<Trace>();
  TESS_ASSIGN_OR_RETURN(Trace trace, trace_from_row(stmt));
  return std::optional<Trace>(std::move(trace));
}

Result<std::vector<Trace>> read_traces(sqlite::Statement& stmt) {
  return store::query_rows(stmt, trace_from_row);
}

Result<std::vector<Trace>> select_pending_traces(store::AppState& state) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, db->prepare_cached(kPendingTracesSql));
  return read_traces(stmt);
}

Status delete_trace_row(store::AppState& state, std::string_view trace_id) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        db->prepare_cached("DELETE FROM traces WHERE trace_id=?1"));
  TESS_TRY(stmt.bind_all(trace_id));
  return stmt.run();
}

void mark_trace_uploaded(store::AppState& state, const std::vector<Trace>& traces,
                         std::string_view url, std::string_view body) {
  // One lock covers the updates and the log entry.
  auto db = state.db.lock();
  for (const Trace& trace : traces) {
    Result<sqlite::Statement> stmt =
        db->prepare_cached("UPDATE traces SET uploaded=1 WHERE trace_id=?1");
    // A skipped trace keeps its old flag, so select_pending_traces can return it again.
    if (!stmt.ok() || !stmt->bind_all(trace.trace_id).ok()) continue;
    (void)stmt->run();
  }
  // The log entry is written even if updates failed, with credentials in the URL redacted; three
  // traces give "3 trace(s)".
  store::record_outbound(*db, "trace", redact_url(url), static_cast<int64_t>(body.size()),
                         std::to_string(traces.size()) + " trace(s)");
}

}  // namespace tess::telemetry
