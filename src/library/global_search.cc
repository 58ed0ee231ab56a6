/*
 * Turns the query into one LIKE pattern and runs it through three statements, one for each result
 * list, with hits() doing the work for each. The first statement to fail ends the search with its
 * error, and the lists gathered before it are dropped.
 */
#include "library/global_search.h"

#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "store/app_state.h"
#include "store/db/row_mappings.h"
#include "store/db/row_readers.h"
#include "wrap/icu/icu.h"

namespace tess::library {
namespace {

using HitMapping = Result<Json> (*)(const sqlite::Statement&);

// The pattern is the statement's only parameter. Rows keep the statement's order, and no match
// gives an empty array, not null.
Result<Json> hits(sqlite::Connection& conn, std::string_view sql, const std::string& pattern,
                  HitMapping map_row) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement select, conn.prepare(sql));
  TESS_TRY(select.bind_all(pattern));
  TESS_ASSIGN_OR_RETURN(std::vector<Json> rows, store::query_rows(select, map_row));
  Json list = Json::array();
  for (Json& row : rows) list.push_back(std::move(row));
  return list;
}

}  // namespace

Result<Json> global_search(store::AppState& state, const std::string& query) {
  // For example "  REPORT\t" becomes "report" and the pattern "%report%".
  const std::string needle = icu::to_lower(utf8_lossy(trim_white_space(query)));
  Json out = Json::object();
  if (needle.empty()) {
    out["docs"] = Json::array();
    out["sessions"] = Json::array();
    out["chunks"] = Json::array();
    return out;
  }
  const std::string pattern = "%" + needle + "%";
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(out["docs"],
                        hits(*db, store::kDocHitsSql, pattern, store::doc_hit_from_row));
  TESS_ASSIGN_OR_RETURN(out["sessions"],
                        hits(*db, store::kSessionHitsSql, pattern, store::session_hit_from_row));
  TESS_ASSIGN_OR_RETURN(out["chunks"],
                        hits(*db, store::kChunkHitsSql, pattern, store::chunk_hit_from_row));
  return out;
}

}  // namespace tess::library
