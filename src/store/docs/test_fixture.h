// The fixture of the document-store tests: a fresh database file with the full schema in
// its own temporary folder, wrapped in an application state, and shortcuts to read it.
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

namespace tess::store::docstest {

class DocStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = open_database((tmp_.path() / "tessaloom.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    state_ = new_app_state(std::move(conn).value(), tmp_.path(), "", nullptr, nullptr);
    add_kb("kb_a");
    add_kb("kb_b");
  }

  void add_kb(const std::string& id) {
    exec("INSERT INTO kbs(id, name, created_at, updated_at) VALUES('" + id + "', '" + id +
         "', 't0', 't0')");
  }
  void exec(const std::string& sql) {
    auto db = state_->db.lock();
    dbtest::exec_ok(*db, sql);
  }
  std::vector<std::string> column(const std::string& sql) {
    auto db = state_->db.lock();
    return dbtest::column_texts(*db, sql);
  }
  int64_t scalar(const std::string& sql) {
    auto db = state_->db.lock();
    return dbtest::scalar(*db, sql);
  }
  std::filesystem::path file(const std::string& name, const std::string& content = "text") {
    const std::filesystem::path path = tmp_.path() / "files" / name;
    testing::write_text(path, content);
    return path;
  }

  testing::TempDir tmp_;
  std::shared_ptr<AppState> state_;
};

}  // namespace tess::store::docstest
