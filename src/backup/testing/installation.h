// The installation of the backup tests: the test state, with shortcuts to read rows back and
// write files beside the data root.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "store/app_state.h"
#include "store/testing/test_state.h"

namespace tess::backup::testing {

class Installation : public store::testing::TestState {
 public:
  explicit Installation(std::string gateway_url = "")
      : TestState({.gateway_url = std::move(gateway_url),
                   .http_client = nullptr,
                   .embed_engine = nullptr}) {}

  // Row counts of every table the import writes, to show that a failure wrote nothing.
  std::vector<int64_t> table_counts() {
    std::vector<int64_t> out;
    for (const char* table :
         {"kbs", "docs", "pages", "chunks", "vectors", "sessions", "messages"}) {
      out.push_back(scalar(std::string("SELECT COUNT(*) FROM ") + table));
    }
    return out;
  }
  std::vector<uint8_t> vector_bytes(const std::string& chunk_id) {
    auto db = state().db.lock();
    auto stmt = db->prepare("SELECT vec FROM vectors WHERE chunk_id=?1");
    EXPECT_TRUE(stmt.ok());
    if (!stmt.ok() || !stmt->bind(1, chunk_id).ok()) return {};
    auto row = stmt->step();
    if (!row.ok() || !*row) return {};
    return stmt->blob(0).value_or({});
  }
  // The path of a file written beside the data root.
  std::string write_file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir() / name;
    tess::testing::write_file(path, bytes);
    return path.string();
  }
};

}  // namespace tess::backup::testing
