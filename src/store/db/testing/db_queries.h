// Query shortcuts of the database tests over a plain connection: each fails the test on an
// engine error, with the statement in the message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wrap/sqlite/sqlite.h"

namespace tess::store::testing {

inline void exec_ok(sqlite::Connection& conn, const std::string& sql) {
  Status status = conn.exec(sql);
  ASSERT_TRUE(status.ok()) << status.error().message() << "\n" << sql;
}

// Column 0 of every row, as text (integers in decimal, NULL as "NULL").
inline std::vector<std::string> column_texts(sqlite::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) {
    ADD_FAILURE() << stmt.error().message() << "\n" << sql;
    return out;
  }
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) {
      ADD_FAILURE() << row.error().message() << "\n" << sql;
      return out;
    }
    if (!*row) return out;
    out.push_back(stmt->column_type(0) == sqlite::ColumnType::kNull ? "NULL"
                                                                    : stmt->text_or_empty(0));
  }
}

inline int64_t scalar(sqlite::Connection& conn, const std::string& sql) {
  std::vector<std::string> rows = column_texts(conn, sql);
  if (rows.empty()) {
    ADD_FAILURE() << "no row: " << sql;
    return -1;
  }
  return std::stoll(rows[0]);
}

}  // namespace tess::store::testing
