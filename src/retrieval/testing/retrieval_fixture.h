// The fixture of the retrieval tests: a fresh data root holding "tessaloom.db" with the full
// schema, an application state around it (no HTTP client, optionally a local embedder), and
// shortcuts that write knowledge bases, documents, chunks and vectors with bound statements.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "indexing/embed_config.h"
#include "indexing/embed_engine.h"
#include "indexing/vector_blob.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/db/test_support.h"
#include "store/testing/temp_dir.h"

namespace tess::retrieval::testing {

class RetrievalTest : public ::testing::Test {
 protected:
  void SetUp() override { open_state(nullptr); }

  void open_state(std::shared_ptr<indexing::EmbedEngine> engine) {
    state_.reset();
    data_root_ = tmp_.path() / "data";
    std::filesystem::create_directories(data_root_);
    auto conn = store::open_database(db_path());
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    state_ =
        store::new_app_state(std::move(conn).value(), data_root_, "", nullptr, std::move(engine));
  }

  std::string db_path() const { return (data_root_ / "tessaloom.db").string(); }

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
  void set_setting(const std::string& key, const std::string& value) {
    auto db = state_->db.lock();
    ASSERT_TRUE(store::set_setting(*db, key, value).ok());
  }
  std::string setting(const std::string& key) {
    auto db = state_->db.lock();
    return store::get_setting(*db, key, "<missing>");
  }

  // Runs one statement with the values bound in order.
  template <typename... Args>
  void run(const std::string& sql, const Args&... args) {
    auto db = state_->db.lock();
    auto stmt = db->prepare(sql);
    ASSERT_TRUE(stmt.ok()) << stmt.error().message() << "\n" << sql;
    Status bound = stmt->bind_all(args...);
    ASSERT_TRUE(bound.ok()) << bound.error().message();
    Status done = stmt->run();
    ASSERT_TRUE(done.ok()) << done.error().message() << "\n" << sql;
  }

  void add_kb(const std::string& id) {
    run("INSERT INTO kbs(id, name, created_at, updated_at) VALUES(?1, ?1, 't', 't')", id);
  }
  void add_doc(const std::string& id, const std::string& kb, const std::string& status = "indexed",
               int64_t searchable = 0, const std::string& name = "") {
    run("INSERT INTO docs(id, kb_id, name, path, doc_type, status, searchable, updated_at) "
        "VALUES(?1, ?2, ?3, ?4, 'MD', ?5, ?6, 't')",
        id, kb, name.empty() ? id + ".md" : name, "/docs/" + id + ".md", status, searchable);
  }
  void add_chunk(const std::string& id, const std::string& doc, const std::string& kb, int64_t ord,
                 const std::string& text, int64_t page = 1) {
    run("INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1, 't')",
        id, doc, kb, page, ord, text);
  }
  // A vectors row with the blob of `values` and `dim` its count.
  void add_vector(const std::string& chunk, const std::string& kb, const std::vector<float>& values,
                  uint64_t space) {
    const std::vector<uint8_t> blob = indexing::vector_to_blob(values);
    add_vector_blob(chunk, kb, blob, static_cast<int64_t>(values.size()), space);
  }
  void add_vector_blob(const std::string& chunk, const std::string& kb,
                       const std::vector<uint8_t>& blob, int64_t dim, uint64_t space) {
    run("INSERT INTO vectors(chunk_id, kb_id, dim, vec, space) VALUES(?1, ?2, ?3, ?4, ?5)", chunk,
        kb, dim, sqlite::Blob(blob), indexing::space_to_column(space));
  }

  store::testing::TempDir tmp_;
  std::filesystem::path data_root_;
  std::shared_ptr<store::AppState> state_;
};

}  // namespace tess::retrieval::testing
