// Helpers of the start-up tests: a fresh data root per test, direct connections to its
// database, and the damaged files that start-up has to deal with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::app::testing {

namespace fs = std::filesystem;
using tess::testing::read_file;
using tess::testing::TempDir;
using tess::testing::write_file;

inline sqlite::Connection open_raw(const fs::path& path) {
  auto conn = sqlite::Connection::open(path.string());
  EXPECT_TRUE(conn.ok()) << conn.error().message();
  return std::move(conn).value();
}

inline void exec_ok(sqlite::Connection& conn, const std::string& sql) {
  Status status = conn.exec(sql);
  ASSERT_TRUE(status.ok()) << status.error().message() << "\n" << sql;
}

// Column 0 of the first row as text; "<no row>" or "<error: ...>" otherwise.
inline std::string query_text(sqlite::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return "<error: " + stmt.error().message() + ">";
  auto row = stmt->step();
  if (!row.ok()) return "<error: " + row.error().message() + ">";
  if (!*row) return "<no row>";
  return stmt->text_or_empty(0);
}

// A table with an index and enough rows for the index to fill pages of its own.
inline void add_indexed_filler(const fs::path& db) {
  sqlite::Connection conn = open_raw(db);
  exec_ok(conn,
          "CREATE TABLE IF NOT EXISTS filler(a TEXT); CREATE INDEX IF NOT EXISTS filler_a ON "
          "filler(a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
          "2000) INSERT INTO filler SELECT printf('%08d-padding-padding', i) FROM n;");
}

// Forgets the filler index in the schema: the file keeps its length, opens and reads
// normally, but its integrity check fails ("Page N is never used").
inline void drop_filler_index_record(const fs::path& db) {
  sqlite::Connection conn = open_raw(db);
  exec_ok(conn,
          "PRAGMA writable_schema=ON; DELETE FROM sqlite_master WHERE name='filler_a'; "
          "PRAGMA writable_schema=OFF;");
}

inline void orphan_index_pages(const fs::path& db) {
  add_indexed_filler(db);
  drop_filler_index_record(db);
}

// The "tessaloom.corrupt-*.db" files of a folder, sorted.
inline std::vector<fs::path> corrupt_backups(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tessaloom.corrupt-") && name.ends_with(".db"))
      found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tess::app::testing
