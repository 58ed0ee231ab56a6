// The two readers every query of the store goes through: `query_rows` turns all rows of a
// statement into records, `query_value` reads column 0 of the first row. Columns are read as
// one of the kinds below; a value of another storage class fails the read.
//
//   TESS_TRY(stmt.bind_all(kb_id));
//   TESS_ASSIGN_OR_RETURN(std::vector<Doc> docs, query_rows(stmt, doc_from_row));
//   TESS_ASSIGN_OR_RETURN(int64_t n, query_value<column::Integer>(count_stmt));
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::store {

// Column kinds: `Kind::read(row, index)` gives `Kind::Value` or the conversion error.
namespace column {

struct Text {  // TEXT only
  using Value = std::string;
  static Result<Value> read(const sqlite::Statement& row, int index) { return row.text(index); }
};
struct OptionalText {  // NULL (absent) or TEXT
  using Value = std::optional<std::string>;
  static Result<Value> read(const sqlite::Statement& row, int index) {
    return row.optional_text(index);
  }
};
struct Integer {  // INTEGER only; also COUNT, COALESCE(SUM), EXISTS and comparisons
  using Value = int64_t;
  static Result<Value> read(const sqlite::Statement& row, int index) { return row.int64(index); }
};
struct OptionalInteger {  // NULL (absent) or INTEGER
  using Value = std::optional<int64_t>;
  static Result<Value> read(const sqlite::Statement& row, int index) {
    return row.optional_int64(index);
  }
};
struct Flag {  // INTEGER, true when not 0
  using Value = bool;
  static Result<Value> read(const sqlite::Statement& row, int index);
};
struct Real {  // REAL, or INTEGER converted to a float
  using Value = double;
  static Result<Value> read(const sqlite::Statement& row, int index) { return row.real(index); }
};
struct Page {  // INTEGER in 0..4294967295; any other value fails
  using Value = uint32_t;
  static Result<Value> read(const sqlite::Statement& row, int index);
};
struct Blob {  // BLOB only
  using Value = std::vector<uint8_t>;
  static Result<Value> read(const sqlite::Statement& row, int index) { return row.blob(index); }
};

}  // namespace column

// "Wrong number of parameters passed to query. Got <given>, needed <needed>".
Error wrong_parameter_count(int given, int needed);

// Binds the parameters to ?1, ?2, ... after checking that their number is the statement's.
template <typename... Params>
Status bind_params(sqlite::Statement& stmt, const Params&... params) {
  const int given = static_cast<int>(sizeof...(params));
  if (given != stmt.parameter_count()) return wrong_parameter_count(given, stmt.parameter_count());
  if constexpr (sizeof...(params) > 0) return stmt.bind_all(params...);
  return ok_status();
}

// The same for a run-time list of texts, such as the ids of an "IN (?,?,...)" list.
Status bind_param_list(sqlite::Statement& stmt, std::span<const std::string> params);

namespace internal {
template <typename R>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};
}  // namespace internal

// The record a row mapping `Result<T>(const sqlite::Statement&)` produces.
template <typename Mapping>
using MappedRecord =
    typename internal::ResultValue<std::invoke_result_t<Mapping&, const sqlite::Statement&>>::type;

// Steps the statement, whose parameters the caller has bound, to its end and maps every row,
// keeping the statement's row order. A row the mapping cannot read is dropped without a
// report. A failing step is returned as the engine's error rather than as a shortened list,
// so a caller never mistakes a partial read for the whole table. The statement is reset
// afterwards.
template <typename Mapping>
Result<std::vector<MappedRecord<Mapping>>> query_rows(sqlite::Statement& stmt, Mapping&& map_row) {
  std::vector<MappedRecord<Mapping>> records;
  while (true) {
    Result<bool> row = stmt.step();
    if (!row.ok()) return std::move(row).error();  // step() has reset the statement
    if (!*row) break;
    auto record = map_row(std::as_const(stmt));
    if (record.ok()) records.push_back(std::move(record).value());
  }
  (void)stmt.reset();
  return records;
}

// Binds the parameters (count checked first), steps once and reads column 0 as `Kind`.
// Errors: the wrong-number-of-parameters error before anything runs, the engine's error,
// "Query returned no rows", or the column's conversion error. Further rows are not looked at;
// the statement is reset afterwards, whatever the outcome.
template <typename Kind, typename... Params>
Result<typename Kind::Value> query_value(sqlite::Statement& stmt, const Params&... params) {
  (void)stmt.reset();
  auto read = [&]() -> Result<typename Kind::Value> {
    TESS_TRY(bind_params(stmt, params...));
    TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) return Error::text("Query returned no rows");
    return Kind::read(stmt, 0);
  };
  Result<typename Kind::Value> value = read();
  (void)stmt.reset();
  return value;
}

// Column 0 of the first row of a statement without parameters, as an integer (for the
// "SELECT COUNT(*) FROM sqlite_master ..." test of a table). A statement with parameters, no
// row or an engine error is an error, which callers treat as an absent table.
Result<int64_t> query_table_exists(sqlite::Statement& stmt);

}  // namespace tess::store
