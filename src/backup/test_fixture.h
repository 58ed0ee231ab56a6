// The fixture of the backup tests: a data root with a database of the full schema in a fresh
// temporary folder, wrapped in an application state, with shortcuts to seed rows, read
// them back and write files beside the data root.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/test_support.h"
#include "store/testing/temp_dir.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::backup::testing {

class Installation {
 public:
  explicit Installation(std::string gateway_url = "") {
    root_ = tmp_.path() / "Tessaloom";
    std::filesystem::create_directories(root_);
    auto conn = store::open_database((root_ / "tessaloom.db").string());
    if (!conn.ok()) {
      ADD_FAILURE() << conn.error().message();
      return;
    }
    // Durability is not under test; without it each statement is not flushed to disk.
    (void)conn->exec("PRAGMA synchronous=OFF");
    state_ = store::new_app_state(std::move(conn).value(), root_, std::move(gateway_url), nullptr,
                                  nullptr);
  }

  store::AppState& state() { return *state_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& dir() const { return tmp_.path(); }

  void exec(const std::string& sql) {
    auto db = state_->db.lock();
    store::dbtest::exec_ok(*db, sql);
  }
  std::vector<std::string> column(const std::string& sql) {
    auto db = state_->db.lock();
    return store::dbtest::column_texts(*db, sql);
  }
  int64_t scalar(const std::string& sql) {
    auto db = state_->db.lock();
    return store::dbtest::scalar(*db, sql);
  }
  // Row counts of every table the import writes, to show that a failure wrote nothing.
  std::vector<int64_t> table_counts() {
    std::vector<int64_t> out;
    for (const char* table :
         {"kbs", "docs", "pages", "chunks", "vectors", "sessions", "messages"}) {
      out.push_back(scalar(std::string("SELECT COUNT(*) FROM ") + table));
    }
    return out;
  }
  void insert_vector(const std::string& chunk_id, const std::string& kb_id, int64_t dim,
                     const std::vector<uint8_t>& bytes, int64_t space) {
    auto db = state_->db.lock();
    auto stmt =
        db->prepare("INSERT INTO vectors(chunk_id,kb_id,dim,vec,space) VALUES(?1,?2,?3,?4,?5)");
    ASSERT_TRUE(stmt.ok()) << stmt.error().message();
    Status bound = stmt->bind_all(chunk_id, kb_id, dim, sqlite::Blob(bytes), space);
    ASSERT_TRUE(bound.ok()) << bound.error().message();
    Status ran = stmt->run();
    ASSERT_TRUE(ran.ok()) << ran.error().message();
  }
  std::vector<uint8_t> vector_bytes(const std::string& chunk_id) {
    auto db = state_->db.lock();
    auto stmt = db->prepare("SELECT vec FROM vectors WHERE chunk_id=?1");
    EXPECT_TRUE(stmt.ok());
    if (!stmt.ok() || !stmt->bind(1, chunk_id).ok()) return {};
    auto row = stmt->step();
    if (!row.ok() || !*row) return {};
    return stmt->blob(0).value_or({});
  }
  std::string write_file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = tmp_.path() / name;
    store::testing::write_text(path, bytes);
    return path.string();
  }

 private:
  store::testing::TempDir tmp_;
  std::filesystem::path root_;
  std::shared_ptr<store::AppState> state_;
};

}  // namespace tess::backup::testing
