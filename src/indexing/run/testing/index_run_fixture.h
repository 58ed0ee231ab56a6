// The fixture of the index-run tests: the test state with the hashing embedder and knowledge
// base "kb_a", and a fake shell that records every event and can act on one synchronously
// as the run emits it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "indexing/embed_engine.h"
#include "indexing/run/index_run.h"
#include "platform/testing/fake_shell.h"
#include "store/app_state.h"
#include "store/docs/doc_ids.h"
#include "store/testing/test_state.h"

namespace tess::indexing::testing {

class IndexRunTest : public ::testing::Test, protected store::testing::TestState {
 protected:
  void SetUp() override {
    add_kb({.id = "kb_a", .name = "A"});
    set_setting("embed_provider", "hash");
    set_setting("embed_dim", "64");
  }

  // The same database again with a shared HTTP client and an embedding engine.
  void make_state(std::shared_ptr<http::Client> client,
                  std::shared_ptr<EmbedEngine> engine = nullptr) {
    reopen(
        {.gateway_url = "", .http_client = std::move(client), .embed_engine = std::move(engine)});
  }

  std::filesystem::path file(const std::string& name, const std::string& content) {
    const std::filesystem::path path = dir() / "files" / name;
    tess::testing::write_file(path, content);
    return path;
  }
  // A text of `lines` sentences that each fill one chunk.
  static std::string chunky_text(size_t lines) {
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
      text += "Sentence " + std::to_string(i) + " " + std::string(330, 'x') + "\n";
    }
    return text;
  }
  std::string doc_id(const std::filesystem::path& path) {
    auto db = state_->db.lock();
    return store::find_doc_id(*db, "kb_a", path);
  }
  // The row as status|progress|error.
  std::string row(const std::filesystem::path& path) {
    return one(
        "SELECT status || '|' || progress || '|' || ifnull(error, 'NULL') FROM docs WHERE id=?1",
        doc_id(path));
  }
  // The row a mount leaves for a file it queued.
  void insert_indexing_row(const std::filesystem::path& path) {
    add_doc({.id = doc_id(path),
             .kb_id = "kb_a",
             .path = path.string(),
             .doc_type = "TXT",
             .status = "indexing",
             .progress = 0,
             .source = "folder"});
  }

  ImportResult run(std::vector<std::filesystem::path> paths, std::string_view source = "upload",
                   bool explicit_run = false, const IndexRunOptions& options = {}) {
    return run_index_job(shell_, *state_, "kb_a", std::move(paths), source, explicit_run, options);
  }

  // The progress events of one document.
  std::vector<Json> progress_of(const std::filesystem::path& path) {
    std::vector<Json> out;
    const std::string id = doc_id(path);
    for (const Json& p : shell_.payloads("index:progress")) {
      if (p.at("docId") == id) out.push_back(p);
    }
    return out;
  }

  platform::testing::FakeShell shell_;
};

}  // namespace tess::indexing::testing
