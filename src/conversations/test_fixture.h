// The fixture of the conversation tests: a database file with the full schema in a fresh
// temporary folder, wrapped in an application state, with shortcuts to seed and read rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/test_support.h"
#include "store/testing/temp_dir.h"

namespace tess::conversations::testing {

class ConversationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = store::open_database((tmp_.path() / "tessaloom.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    state_ = store::new_app_state(std::move(conn).value(), tmp_.path(), "", nullptr, nullptr);
  }

  void exec(const std::string& sql) {
    auto db = state_->db.lock();
    store::dbtest::exec_ok(*db, sql);
  }
  std::vector<std::string> column(const std::string& sql) {
    auto db = state_->db.lock();
    return store::dbtest::column_texts(*db, sql);
  }
  std::string text(const std::string& sql) {
    std::vector<std::string> rows = column(sql);
    if (rows.empty()) {
      ADD_FAILURE() << "no row: " << sql;
      return {};
    }
    return rows[0];
  }
  int64_t scalar(const std::string& sql) {
    auto db = state_->db.lock();
    return store::dbtest::scalar(*db, sql);
  }

  store::testing::TempDir tmp_;
  std::shared_ptr<store::AppState> state_;
};

}  // namespace tess::conversations::testing
