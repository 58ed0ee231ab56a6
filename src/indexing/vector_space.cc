#include "indexing/vector_space.h"

#include "indexing/embed_config.h"

namespace tess::indexing {

Result<VectorSpaceCheck> check_vector_space(sqlite::Connection& conn,
                                            std::optional<std::string_view> kb_id, uint64_t space) {
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement stmt,
      conn.prepare_cached(
          "SELECT COUNT(*), MIN(dim), MAX(dim),\n"
          "       COALESCE(SUM(CASE WHEN space = 0 THEN 1 ELSE 0 END), 0),\n"
          "       COALESCE(SUM(CASE WHEN space <> 0 AND space <> ?2 THEN 1 ELSE 0 END), 0)\n"
          "FROM vectors WHERE (?1 IS NULL OR kb_id = ?1)"));
  if (kb_id) {
    TESS_TRY(stmt.bind(1, *kb_id));
  } else {
    TESS_TRY(stmt.bind_null(1));
  }
  TESS_TRY(stmt.bind(2, space_to_column(space)));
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
