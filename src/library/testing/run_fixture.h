// The fixture of the tests of the commands that start index runs and watchers: the test
// state registered with a fake shell (so detached runs and change tasks find it), knowledge
// bases "kb_a" and "kb_b", the hashing embedder, and a gate that holds a run inside its embedding
// step until the test lets it go.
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

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "indexing/hash_embedder.h"
#include "indexing/run/index_run.h"
#include "platform/testing/fake_shell.h"
#include "store/app_state.h"
#include "store/docs/doc_ids.h"
#include "store/testing/test_state.h"

namespace tess::library::testing {

inline constexpr std::chrono::seconds kWait{20};

// Holds every embedding call from the `held_from`-th on (counted from 1) until release();
// the first call held is announced.
class EmbedGate {
 public:
  explicit EmbedGate(int held_from = 1) : held_from_(held_from) {}

  indexing::EmbedFn embed() {
    return [this](const indexing::EmbedConfig& config, std::span<const std::string> texts,
                  const indexing::EmbedProgress&) -> Result<indexing::Vectors> {
      std::unique_lock lock(mu_);
      ++calls_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_ || calls_ < held_from_; });
      return indexing::hash_embed_all(texts, config);
    };
  }
  bool wait_entered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return calls_ >= held_from_; });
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
  const int held_from_;
  int calls_ = 0;
  bool released_ = false;
};

class RunFixture : public ::testing::Test, protected store::testing::TestState {
 protected:
  void SetUp() override {
    shell_.manage(state_);
    add_kb({.id = "kb_a", .name = "A"});
    add_kb({.id = "kb_b", .name = "B"});
    set_setting("embed_provider", "hash");
    set_setting("embed_dim", "64");
  }
  // Watchers post change tasks to the shell's runtime: they stop before it does.
  void TearDown() override {
    auto watchers = state_->watchers.lock();
    watchers->clear();
  }

  std::filesystem::path file(const std::string& relative, const std::string& content) {
    const std::filesystem::path path = folder() / relative;
    tess::testing::write_file(path, content);
    return path;
  }
  std::filesystem::path folder() const { return dir() / "folder"; }
  std::string doc_id(const std::filesystem::path& path, const std::string& kb = "kb_a") {
    auto db = state_->db.lock();
    return store::find_doc_id(*db, kb, path);
  }
  // status|progress|error of the row, "<no row>" without one.
  std::string row(const std::filesystem::path& path, const std::string& kb = "kb_a") {
    return one(
        "SELECT status || '|' || progress || '|' || ifnull(error, 'NULL') FROM docs WHERE id=?1",
        doc_id(path, kb));
  }
  std::optional<Json> wait_done() { return shell_.wait_for_event("index:done", kWait); }

  // A run option set whose lock wait is short, for the busy cases.
  static indexing::IndexRunOptions short_lock() {
    indexing::IndexRunOptions options;
    options.lock_timeout = std::chrono::milliseconds(50);
    return options;
  }

  platform::testing::FakeShell shell_;
};

}  // namespace tess::library::testing
