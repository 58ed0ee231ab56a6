// Test helpers for the store's commands and the dispatcher: a fresh temporary data root
// per test with an opened database and an application state around it, and a scoped
// environment variable.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/testing/scoped_env.h"
#include "store/app_state.h"
#include "store/db/database.h"

namespace tess::store::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tess-cmd-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A data root "Tessaloom" inside a temporary folder, its database opened with the schema,
// and the state built around it (no HTTP client, no embedder).
struct StateFixture {
  TempDir dir;
  std::filesystem::path root = dir.path() / "Tessaloom";
  std::shared_ptr<AppState> state;

  explicit StateFixture(std::string gateway_url = "") {
    std::filesystem::create_directories(root);
    Result<sqlite::Connection> conn = open_database((root / "tessaloom.db").string());
    if (!conn.ok()) {
      ADD_FAILURE() << conn.error().message();
      return;
    }
    state = new_app_state(std::move(conn).value(), root, std::move(gateway_url), nullptr, nullptr);
  }

  void exec(const std::string& sql) {
    auto db = state->db.lock();
    Status status = db->exec(sql);
    ASSERT_TRUE(status.ok()) << status.error().message() << "\n" << sql;
  }
};

using ::tess::testing::ScopedEnv;

}  // namespace tess::store::testing
