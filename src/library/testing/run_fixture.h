// The fixture of the tests of the commands that start index runs and watchers: a fresh
// data root with the full schema, an application state registered with a recording shell
// (so detached runs and change tasks find it), knowledge bases "kb_a" and "kb_b", the
// hashing embedder, and a gate that holds a run inside its embedding step until the test
// lets it go.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "indexing/hash_embedder.h"
#include "indexing/run/index_run.h"
#include "platform/headless/fake_shell.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/db/test_support.h"
#include "store/docs/doc_ids.h"
#include "store/testing/state_sql.h"
#include "store/testing/temp_dir.h"

namespace tess::library::testing {

inline constexpr std::chrono::seconds kWait{20};

// Holds every embedding call until release(); the first call is announced.
class EmbedGate {
 public:
  indexing::EmbedFn embed() {
    return [this](const indexing::EmbedConfig& config, std::span<const std::string> texts,
                  const indexing::EmbedProgress&) -> Result<indexing::Vectors> {
      std::unique_lock lock(mu_);
      ++calls_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      return indexing::hash_embed_all(texts, config);
    };
  }
  bool wait_entered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return calls_ > 0; });
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  ~EmbedGate() { release(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool released_ = false;
};

class RunFixture : public ::testing::Test, protected store::testing::StateSql {
 protected:
  store::AppState& sql_state() override { return *state_; }

  void SetUp() override {
    auto conn = store::open_database((tmp_.path() / "tessaloom.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    state_ = store::new_app_state(std::move(conn).value(), tmp_.path(), "", nullptr, nullptr);
    shell_.manage(state_);
    exec(
        "INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_a', 'A', 't0', 't0'), "
        "('kb_b', 'B', 't0', 't0')");
    set("embed_provider", "hash");
    set("embed_dim", "64");
  }
  // Watchers post change tasks to the shell's runtime: they stop before it does.
  void TearDown() override {
    auto watchers = state_->watchers.lock();
    watchers->clear();
  }

  void set(const std::string& key, const std::string& value) {
    auto db = state_->db.lock();
    ASSERT_TRUE(store::set_setting(*db, key, value).ok());
  }

  std::filesystem::path file(const std::string& relative, const std::string& content) {
    const std::filesystem::path path = folder() / relative;
    store::testing::write_text(path, content);
    return path;
  }
  std::filesystem::path folder() const { return tmp_.path() / "folder"; }
  std::string doc_id(const std::filesystem::path& path, const std::string& kb = "kb_a") {
    auto db = state_->db.lock();
    return store::find_doc_id(*db, kb, path);
  }
  // status|progress|error of the row, "<no row>" without one.
  std::string row(const std::filesystem::path& path, const std::string& kb = "kb_a") {
    return one(
        "SELECT status || '|' || progress || '|' || ifnull(error, 'NULL') FROM docs "
        "WHERE id='" +
        doc_id(path, kb) + "'");
  }
  std::optional<Json> wait_done() { return shell_.wait_for_event("index:done", kWait); }

  // A run option set whose lock wait is short, for the busy cases.
  static indexing::IndexRunOptions short_lock() {
    indexing::IndexRunOptions options;
    options.lock_timeout = std::chrono::milliseconds(50);
    return options;
  }

  store::testing::TempDir tmp_;
  std::shared_ptr<store::AppState> state_;
  platform::FakeShell shell_;
};

}  // namespace tess::library::testing
