#include "telemetry/trace_commands.h"

#include "store/app_state.h"
#include "telemetry/trace_rows.h"

namespace tess::telemetry {

Result<std::vector<Trace>> trace_list(store::AppState& state, std::optional<int64_t> limit) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, db->prepare_cached(kTraceListSql));
  // The engine reads a negative limit as none, which is what "every trace" asks for.
  TESS_TRY(stmt.bind_all(limit.value_or(kDefaultTraceListLimit)));
  return read_traces(stmt);
}

Result<std::optional<Trace>> trace_get(store::AppState& state, std::string trace_id) {
  auto db = state.db.lock();
  return load_trace_row(*db, trace_id);
}

Status trace_clear(store::AppState& state) {
  auto db = state.db.lock();
  return db->exec("DELETE FROM traces");
}

}  // namespace tess::telemetry
