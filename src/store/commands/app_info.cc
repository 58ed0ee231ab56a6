/*
 * Gathers the facts shown about the installation and the database into JSON objects. app_info
 * reads paths, flags and the gateway address without taking the database lock, so it still answers
 * while that lock is held or marked. metrics holds the lock throughout, runs one aggregate per
 * figure, then corrects the status counts with outcomes that exist only in memory.
 */
#include "store/commands/app_info.h"

#include <cstdio>

#include "base/json.h"
#include "base/path_text.h"
#include "base/release_stamp.h"
#include "platform/os/autostart.h"
#include "store/app_state.h"
#include "store/data_root.h"
#include "store/db/row_readers.h"

namespace tess::store {
namespace {

// A statement that cannot be prepared, for instance because its table is missing, gives 0 just as
// a failed read does, so one bad figure does not cost the others.
int64_t count_or_zero(sqlite::Connection& db, std::string_view sql) {
  Result<sqlite::Statement> stmt = db.prepare_cached(sql);
  if (!stmt.ok()) return 0;
  return query_value<column::Integer>(*stmt).value_or(0);
}

}  // namespace

Json app_info(AppState& state) {
  Json info = Json::object();
  info["version"] = release_stamp().version;
  info["dataDir"] = path_text(state.data_dir);
  info["dbPath"] = path_text(state.data_dir / "tessaloom.db");
  info["online"] = state.online.load();
  info["gateway"] = gateway_base_url(state);
  info["platform"] = "linux";
  // Left to the package manager (or the sandbox) that installed it: no in-app update.
  Result<std::filesystem::path> exe = platform::current_executable();
  // When the executable's path cannot be found, the package manager is not asked and is_packaged()
  // alone decides.
  info["packaged"] =
      platform::is_packaged() || (exe.ok() && platform::installed_by_package_manager(*exe));
  info["dataMigration"] = migration_status_json();
  return info;
}

Result<Json> metrics(AppState& state) {
  // Returns the error at once if the lock is marked; otherwise db keeps it held until the function
  // returns.
  TESS_ASSIGN_OR_RETURN(auto db, state.db.lock_unpoisoned());
  const int64_t doc_count = count_or_zero(*db, "SELECT COUNT(*) FROM docs");
  const int64_t chunk_count = count_or_zero(*db, "SELECT COUNT(*) FROM chunks");
  // Counts four bytes per dimension, so a vector of 100 dimensions adds 400. SUM over no rows is
  // NULL, which COALESCE turns into 0.
  const int64_t vector_bytes = count_or_zero(*db, "SELECT COALESCE(SUM(dim*4),0) FROM vectors");
  const int64_t doc_bytes = count_or_zero(*db, "SELECT COALESCE(SUM(size_bytes),0) FROM docs");
  int64_t failed = count_or_zero(*db, "SELECT COUNT(*) FROM docs WHERE status='failed'");
  int64_t indexing = count_or_zero(*db, "SELECT COUNT(*) FROM docs WHERE status='indexing'");
  // Rows whose outcome the disk refused count as what they ended as.
  for (const DocOutcome& outcome : state.unwritten_outcomes.held_for_indexing_rows(*db)) {
    // With 3 rows indexing, 1 failed and two held outcomes of which one is "failed", the result is
    // 1 indexing and 2 failed. The total document count is unaffected.
    --indexing;
    if (outcome.status == "failed") ++failed;
  }
  Json out = Json::object();
  out["docCount"] = doc_count;
  out["chunkCount"] = chunk_count;
  out["vectorBytes"] = vector_bytes;
  out["docBytes"] = doc_bytes;
  out["failedDocs"] = failed;
  out["indexingDocs"] = indexing;
  out["sizeText"] = size_text(doc_bytes);
  return out;
}

std::string size_text(int64_t bytes) {
  char buf[64];
  // The unit is chosen before rounding: 1536 gives "1.5 KB" and 1048576 gives "1.0 MB", but
  // 1048575 is still below the limit and gives "1024.0 KB".
  if (bytes >= 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1024.0 / 1024.0);
  } else if (bytes >= 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
  }
  return buf;
}

std::string export_available_dir(AppState& state) { return path_text(state.data_dir); }

}  // namespace tess::store
