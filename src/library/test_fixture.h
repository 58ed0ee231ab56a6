// The fixture of the knowledge-base command tests: a database file with the full schema in
// a fresh temporary folder (which is also the data root), wrapped in an application state,
// with shortcuts to seed and read rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/test_support.h"
#include "store/testing/state_sql.h"
#include "store/testing/temp_dir.h"

namespace tess::library::testing {

// Each test gets its own folder and database. The inherited SQL helpers reach that database
// through sql_state().
class LibraryTest : public ::testing::Test, protected store::testing::StateSql {
 protected:
  // The state is null until SetUp has run, so a derived fixture must call LibraryTest::SetUp
  // before it seeds rows.
  store::AppState& sql_state() override { return *state_; }

  void SetUp() override {
    data_root_ = tmp_.path() / "data";
    // SQLite creates a missing database file but not the folder around it.
    std::filesystem::create_directories(data_root_);
    auto conn = store::open_database((data_root_ / "tessaloom.db").string());
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body, which would
    // otherwise use a null state.
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    state_ = store::new_app_state(std::move(conn).value(), data_root_, "", nullptr, nullptr);
  }

  void add_kb(const std::string& id,
              const std::string& created_at = "2025-01-01T00:00:00.000+00:00") {
    // The values become part of the SQL text, here and in the two helpers below, so they must not
    // hold a single quote.
    exec("INSERT INTO kbs(id, name, created_at, updated_at) VALUES('" + id + "', 'name of " + id +
         "', '" + created_at + "', '" + created_at + "')");
  }
  void add_doc(const std::string& id, const std::string& kb, const std::string& path,
               const std::string& source = "upload", int64_t size = 10,
               const std::string& updated_at = "2025-01-01T00:00:00.000+00:00") {
    // The name is the path's final component, while the type is 'MD' whatever the extension.
    // Columns not listed take the schema's defaults.
    exec(
        "INSERT INTO docs(id, kb_id, name, path, doc_type, size_bytes, source, updated_at) "
        "VALUES('" +
        id + "', '" + kb + "', '" + std::filesystem::path(path).filename().string() + "', '" +
        path + "', 'MD', " + std::to_string(size) + ", '" + source + "', '" + updated_at + "')");
  }
  void add_chunk(const std::string& id, const std::string& doc, const std::string& kb, int64_t ord,
                 const std::string& text, int64_t page = 1) {
    // The token count 3 and the time 't' are fixed fillers, so a test should not rest on them.
    exec("INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) VALUES('" +
         id + "', '" + doc + "', '" + kb + "', " + std::to_string(page) + ", " +
         std::to_string(ord) + ", '" + text + "', 3, 't')");
  }

  // Members are destroyed in reverse order, so the fixture lets go of the state before the folder
  // is removed.
  store::testing::TempDir tmp_;
  std::filesystem::path data_root_;
  std::shared_ptr<store::AppState> state_;
};

}  // namespace tess::library::testing
