// SQL helpers for test fixtures that hold an AppState: each call takes the database lock for
// its one statement, so a test can check the tables between the calls of the code it drives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/app_state.h"
#include "store/db/test_support.h"

namespace tess::store::testing {

class StateSql {
 protected:
  virtual ~StateSql() = default;
  // The state whose database the helpers use.
  virtual AppState& sql_state() = 0;

  void exec(const std::string& sql) {
    auto db = sql_state().db.lock();
    dbtest::exec_ok(*db, sql);
  }
  std::vector<std::string> column(const std::string& sql) {
    auto db = sql_state().db.lock();
    return dbtest::column_texts(*db, sql);
  }
  int64_t scalar(const std::string& sql) {
    auto db = sql_state().db.lock();
    return dbtest::scalar(*db, sql);
  }
  // The first value of the first row, "<no row>" when there is none.
  std::string one(const std::string& sql) {
    std::vector<std::string> rows = column(sql);
    return rows.empty() ? "<no row>" : rows[0];
  }
  int64_t count(const std::string& sql) { return std::stoll(one(sql)); }
};

}  // namespace tess::store::testing
