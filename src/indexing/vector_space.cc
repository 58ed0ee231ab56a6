#include "indexing/vector_space.h"

#include <algorithm>

#include "indexing/embed_config.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::indexing {

namespace {

// The same five values as one aggregate over the rows, each taken from an index of `vectors`
// instead of reading every row: the widths at the two ends of (kb_id, dim), the unknown and
// the foreign spaces as ranges of (kb_id, space, dim) around 0 and the current space (which
// matches no row in the common case). Only the row count walks the entries of the smallest
// index. With no knowledge base given, the same values over the whole table.
constexpr std::string_view kOneKbSql =
    "SELECT (SELECT COUNT(*) FROM vectors WHERE kb_id = ?1),\n"
    "       (SELECT MIN(dim) FROM vectors WHERE kb_id = ?1),\n"
    "       (SELECT MAX(dim) FROM vectors WHERE kb_id = ?1),\n"
    "       (SELECT COUNT(*) FROM vectors WHERE kb_id = ?1 AND space = 0),\n"
    "       (SELECT COUNT(*) FROM vectors WHERE kb_id = ?1 AND space < ?2)\n"
    "     + (SELECT COUNT(*) FROM vectors WHERE kb_id = ?1 AND space > ?2 AND space < ?3)\n"
    "     + (SELECT COUNT(*) FROM vectors WHERE kb_id = ?1 AND space > ?3)";

constexpr std::string_view kAllKbsSql =
    "SELECT COUNT(*), MIN(dim), MAX(dim),\n"
    "       COALESCE(SUM(CASE WHEN space = 0 THEN 1 ELSE 0 END), 0),\n"
    "       COALESCE(SUM(CASE WHEN space <> 0 AND space <> ?2 THEN 1 ELSE 0 END), 0)\n"
    "FROM vectors";

}  // namespace

Result<VectorSpaceCheck> check_vector_space(sqlite::Connection& conn,
                                            std::optional<std::string_view> kb_id, uint64_t space) {
  const int64_t current = space_to_column(space);
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        conn.prepare_cached(kb_id ? kOneKbSql : kAllKbsSql));
  if (kb_id) {
    // "space <> 0 AND space <> current" is every value below the lower of the two, between
    // them, or above the higher; with current 0 the middle range is empty.
    TESS_TRY(stmt.bind(1, *kb_id));
    TESS_TRY(stmt.bind(2, std::min<int64_t>(0, current)));
    TESS_TRY(stmt.bind(3, std::max<int64_t>(0, current)));
  } else {
    TESS_TRY(stmt.bind(2, current));
  }
  TESS_ASSIGN_OR_RETURN(bool has_row, stmt.step());
  VectorSpaceCheck check;
  if (!has_row) return check;
  TESS_ASSIGN_OR_RETURN(check.rows, stmt.int64(0));
  TESS_ASSIGN_OR_RETURN(std::optional<int64_t> min_dim, stmt.optional_int64(1));
  TESS_ASSIGN_OR_RETURN(std::optional<int64_t> max_dim, stmt.optional_int64(2));
  TESS_ASSIGN_OR_RETURN(check.zero_space, stmt.int64(3));
  TESS_ASSIGN_OR_RETURN(check.foreign_space, stmt.int64(4));
  if (min_dim && max_dim) {
    check.dims.push_back(*min_dim);
    if (*max_dim != *min_dim) check.dims.push_back(*max_dim);
  }
  return check;
}

bool vector_space_ok(const VectorSpaceCheck& check, std::string_view stored_signature,
                     std::string_view current_signature, uint64_t expected_dim) {
  if (check.rows < 1 || stored_signature.empty() || stored_signature != current_signature) {
    return false;
  }
  for (int64_t d : check.dims) {
    if (d < 0 || static_cast<uint64_t>(d) != expected_dim) return false;
  }
  return check.zero_space <= 0 && check.foreign_space <= 0;
}

}  // namespace tess::indexing
