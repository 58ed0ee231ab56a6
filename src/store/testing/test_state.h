// The one application state of the tests: a data root "Tessaloom" in a fresh temporary
// folder, its database opened with the full schema, the AppState around it, and shortcuts
// that read and write rows. Each shortcut takes the database lock for its one statement, so
// a test can look at the tables between the calls of the code it drives, and every value is
// bound, never spliced into the SQL text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "runtime/poison_mutex.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::http {
class Client;
}
namespace tess::indexing {
struct EmbedEngine;
}

namespace tess::store::testing {

struct TestStateOptions {
  std::string gateway_url = {};
  // None: a command that calls out fails as it does without a network.
  std::shared_ptr<http::Client> http_client = {};
  // None: no local embedding model.
  std::shared_ptr<indexing::EmbedEngine> embed_engine = {};
};

struct KbRow {
  std::string id = {};
  std::string name = {};  // empty: the id
  std::string created_at = "t0";
  std::string updated_at = {};  // empty: created_at
};

// The columns the tests set; the rest keep their defaults from the schema.
struct DocRow {
  std::string id = {};
  std::string kb_id = {};
  std::string path = {};  // empty: "/docs/<id>.md"
  std::string name = {};  // empty: the file name of the path
  std::string doc_type = "MD";
  int64_t size_bytes = 0;
  std::string status = "indexed";
  double progress = 100;
  std::optional<std::string> error = {};
  std::string source = "upload";
  std::string updated_at = "t0";
  int64_t searchable = 0;
};

struct ChunkRow {
  std::string id = {};
  std::string doc_id = {};
  std::string kb_id = {};
  int64_t page = 1;
  int64_t ord = 0;
  std::string text = {};
  int64_t tokens = 1;
  std::string created_at = "t0";
};

class TestState {
 public:
  // Throws std::runtime_error when the database cannot be opened.
  explicit TestState(TestStateOptions options = {});
  TestState(const TestState&) = delete;
  TestState& operator=(const TestState&) = delete;

  // Drops the state and opens the same database again with other options, as a restart
  // of the application does. Nothing may use the old state any more.
  void reopen(TestStateOptions options);

  AppState& state() const { return *state_; }
  const std::shared_ptr<AppState>& shared_state() const { return state_; }
  // The temporary folder, for files beside the data root.
  const std::filesystem::path& dir() const { return dir_.path(); }
  // <dir>/Tessaloom
  const std::filesystem::path& root() const { return root_; }
  // <root>/tessaloom.db
  std::filesystem::path db_path() const { return root_ / "tessaloom.db"; }

  // Statements without parameters; several separated by ";" are allowed.
  void exec(const std::string& sql);

  // One statement with `args` bound in order from ?1.
  template <typename... Args>
  void run(const std::string& sql, const Args&... args) {
    auto db = database().lock();
    Result<sqlite::Statement> stmt = db->prepare(sql);
    ASSERT_TRUE(stmt.ok()) << stmt.error().message() << "\n" << sql;
    if constexpr (sizeof...(Args) > 0) {
      Status bound = stmt->bind_all(args...);
      ASSERT_TRUE(bound.ok()) << bound.error().message() << "\n" << sql;
    }
    Status done = stmt->run();
    ASSERT_TRUE(done.ok()) << done.error().message() << "\n" << sql;
  }

  // Column 0 of every row as text (integers in decimal, NULL as "NULL"), `args` bound.
  template <typename... Args>
  std::vector<std::string> column(const std::string& sql, const Args&... args) {
    auto db = database().lock();
    Result<sqlite::Statement> stmt = db->prepare(sql);
    if (!stmt.ok()) {
      ADD_FAILURE() << stmt.error().message() << "\n" << sql;
      return {};
    }
    if constexpr (sizeof...(Args) > 0) {
      if (Status bound = stmt->bind_all(args...); !bound.ok()) {
        ADD_FAILURE() << bound.error().message() << "\n" << sql;
        return {};
      }
    }
    return column_texts(*stmt, sql);
  }

  // The first value of the first row; "<no row>" when there is none.
  template <typename... Args>
  std::string one(const std::string& sql, const Args&... args) {
    std::vector<std::string> rows = column(sql, args...);
    return rows.empty() ? "<no row>" : rows[0];
  }

  // The first value of the first row as a number; fails the test when there is no row.
  template <typename... Args>
  int64_t scalar(const std::string& sql, const Args&... args) {
    std::vector<std::string> rows = column(sql, args...);
    if (rows.empty()) {
      ADD_FAILURE() << "no row: " << sql;
      return -1;
    }
    return std::stoll(rows[0]);
  }

  // The stored value; "<unset>" when the setting is missing.
  std::string setting(const std::string& key);
  void set_setting(const std::string& key, const std::string& value);

  void add_kb(const KbRow& row);
  void add_doc(const DocRow& row);
  void add_chunk(const ChunkRow& row);
  // A vectors row holding `blob` as it is, whatever `dim` says.
  void add_vector(const std::string& chunk_id, const std::string& kb_id, int64_t dim,
                  const std::vector<uint8_t>& blob, int64_t space);

 protected:
  // For the fixtures built on this class, which hand the state to the code under test as
  // that code takes it. Replaced only by reopen().
  std::shared_ptr<AppState> state_;

 private:
  // The state's connection, reached out of line so that this header needs only the state's
  // name.
  runtime::PoisonMutex<sqlite::Connection>& database() const;
  static std::vector<std::string> column_texts(sqlite::Statement& stmt, const std::string& sql);

  tess::testing::TempDir dir_;
  std::filesystem::path root_;
};

}  // namespace tess::store::testing
