// The rows of the `traces` table as `Trace` records: the conversion of one row, the
// statements of the listing and of the pending uploads, and the few writes telemetry makes
// (marking uploaded, deleting). Subsystems elsewhere insert the rows; telemetry never does.
//
// Functions taking a Connection run under the database lock their caller holds; those
// taking the AppState take the lock themselves, for their one step only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "records/records.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::telemetry {

// The sixteen columns in table order, then the listing's order and limit (?1).
inline constexpr std::string_view kTraceListSql =
    "SELECT trace_id, at, session_id, kb_id, model, tokens_in, tokens_out, latency_ms, status,\n"
    "chunk_ids, prompt_summary, result_summary, error, request_json, response_json, uploaded\n"
    "FROM traces ORDER BY at DESC LIMIT ?1";
// The oldest 100 traces not yet accepted by the service.
inline constexpr std::string_view kPendingTracesSql =
    "SELECT trace_id, at, session_id, kb_id, model, tokens_in, tokens_out, latency_ms, status,\n"
    "chunk_ids, prompt_summary, result_summary, error, request_json, response_json, uploaded\n"
    "FROM traces WHERE uploaded=0 ORDER BY at ASC LIMIT 100";
inline constexpr std::string_view kTraceByIdSql =
    "SELECT trace_id, at, session_id, kb_id, model, tokens_in, tokens_out, latency_ms, status,\n"
    "chunk_ids, prompt_summary, result_summary, error, request_json, response_json, uploaded\n"
    "FROM traces WHERE trace_id=?1";

// The listing's limit when the caller gives none.
inline constexpr int64_t kDefaultTraceListLimit = 500;

// One row of the sixteen columns. Text columns must hold TEXT and the counts and the
// uploaded flag INTEGER, else the error names the column; `error` is NULL or TEXT;
// `chunk_ids` that is not a JSON array of strings gives an empty list and never fails.
// Credentials inside `request_json` are shown as "[redacted]".
Result<Trace> trace_from_row(const sqlite::Statement& row);

// The trace with that id; nothing when there is no such row. A row that cannot be
// converted fails with the conversion's text, a database failure with the engine's.
Result<std::optional<Trace>> load_trace_row(sqlite::Connection& conn, std::string_view trace_id);

// Every row of the statement, which the caller prepared and bound; rows that cannot be
// converted are left out. The engine's text when a step fails.
Result<std::vector<Trace>> read_traces(sqlite::Statement& stmt);

// The oldest pending traces (at most 100), under the database lock.
Result<std::vector<Trace>> select_pending_traces(store::AppState& state);

// Deletes the row with that id under the database lock; no row is success.
Status delete_trace_row(store::AppState& state, std::string_view trace_id);

// After the service accepted `traces`: sets `uploaded` for each (a failing statement is
// skipped), then logs the request in `outbound` (kind "trace", `url`, the byte length of
// `body`, "<n> trace(s)"). Never fails: the upload has happened whatever these did.
void mark_trace_uploaded(store::AppState& state, const std::vector<Trace>& traces,
                         std::string_view url, std::string_view body);

}  // namespace tess::telemetry
