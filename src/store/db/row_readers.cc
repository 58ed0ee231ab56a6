/*
 * Supplies the parts of row reading that need no template: the two column kinds that interpret an
 * integer, and the parameter count check for run-time lists, whose error text bind_params shares.
 */
#include "store/db/row_readers.h"

#include <limits>

namespace tess::store {
namespace column {

Result<bool> Flag::read(const sqlite::Statement& row, int index) {
  TESS_ASSIGN_OR_RETURN(int64_t value, row.int64(index));
  return value != 0;
}

Result<uint32_t> Page::read(const sqlite::Statement& row, int index) {
  TESS_ASSIGN_OR_RETURN(int64_t value, row.int64(index));
  // Checked while still 64 bits wide; narrowed first, 4294967296 would pass as page 0.
  if (value < 0 || value > std::numeric_limits<uint32_t>::max())
    return Error::text("Integer " + std::to_string(value) + " out of range at index " +
                       std::to_string(index));
  return static_cast<uint32_t>(value);
}

}  // namespace column

Error wrong_parameter_count(int given, int needed) {
  return Error::text("Wrong number of parameters passed to query. Got " + std::to_string(given) +
                     ", needed " + std::to_string(needed));
}

Status bind_param_list(sqlite::Statement& stmt, std::span<const std::string> params) {
  const int given = static_cast<int>(params.size());
  // Checked before binding, since SQLite reads an unbound parameter as NULL.
  if (given != stmt.parameter_count()) return wrong_parameter_count(given, stmt.parameter_count());
  // SQLite numbers parameters from 1.
  for (int i = 0; i < given; ++i) TESS_TRY(stmt.bind(i + 1, params[static_cast<size_t>(i)]));
  return ok_status();
}

Result<int64_t> query_table_exists(sqlite::Statement& stmt) {
  return query_value<column::Integer>(stmt);
}

}  // namespace tess::store
