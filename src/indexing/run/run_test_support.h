// The fixture of the index-run tests: a fresh data root with the full schema, an application
// state around it (hashing embedder, knowledge base "kb_a"), and a headless shell that
// records every event and can act on one synchronously as the run emits it.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "indexing/embed_engine.h"
#include "indexing/run/index_run.h"
#include "platform/headless/headless_shell.h"
#include "runtime/runtime.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/db/test_support.h"
#include "store/docs/doc_ids.h"
#include "store/testing/state_sql.h"
#include "store/testing/temp_dir.h"

namespace tess::indexing::runtest {

// Owns copies of the name and payload, because the shell's callback only lends them by reference.
struct Event {
  std::string name;
  Json payload;
};

class RecordingShell {
 public:
  using Hook = std::function<void(std::string_view name, const Json& payload)>;

  RecordingShell()
      : shell_(platform::HeadlessOptions{
            .resource_dir = {},
            .on_event = [this](std::string_view name,
                               const Json& payload) { record(name, payload); },
            .runtime = &runtime_,
            .dialog_script = {}}) {}
  // The tasks still running may emit: they are joined while the records still exist.
  ~RecordingShell() { runtime_.shutdown(); }

  platform::Shell& shell() { return shell_; }
  runtime::Runtime& runtime() { return runtime_; }
  // Called on the emitting thread for every event; set it before the run starts.
  void set_hook(Hook hook) { hook_ = std::move(hook); }

  // Returns a copy made under the lock, so a test can walk it while tasks are still emitting.
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Json> payloads(std::string_view name) const {
    std::vector<Json> out;
    for (const Event& e : events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

 private:
  // The hook runs first and outside the lock, so it may call events() or payloads() without
  // deadlocking; it does not find the current event there yet.
  void record(std::string_view name, const Json& payload) {
    if (hook_) hook_(name, payload);
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload});
  }

  // Declared before the shell, which is given its address at construction, and therefore destroyed
  // after it.
  runtime::Runtime runtime_;
  platform::HeadlessShell shell_;
  Hook hook_;
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// SetUp builds the state; a test then writes its files and settings, calls run, and checks the
// result against the rows and the recorded events.
class IndexRunTest : public ::testing::Test, protected store::testing::StateSql {
 protected:
  // Dereferences state_ at each call, so the SQL helpers follow a state that make_state has
  // replaced; state_ must not be null by then.
  store::AppState& sql_state() override { return *state_; }

  void SetUp() override { make_state(nullptr); }

  void make_state(std::shared_ptr<http::Client> client,
                  std::shared_ptr<EmbedEngine> engine = nullptr) {
    auto conn = store::open_database((tmp_.path() / "tessaloom.db").string());
    // A failed ASSERT returns from this function only and leaves state_ as it was. Within SetUp it
    // also keeps the test body from running; in a test body the caller would go on.
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    state_ = store::new_app_state(std::move(conn).value(), tmp_.path(), "", std::move(client),
                                  std::move(engine));
    // doc_id, insert_indexing_row and run all name this knowledge base. The insert has to follow
    // the assignment of state_, which sql_state dereferences.
    exec("INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_a', 'A', 't0', 't0')");
    set("embed_provider", "hash");
    set("embed_dim", "64");
  }

  void set(const std::string& key, const std::string& value) {
    auto db = state_->db.lock();
    ASSERT_TRUE(store::set_setting(*db, key, value).ok());
  }
  std::string setting(const std::string& key) {
    auto db = state_->db.lock();
    return store::get_setting(*db, key, "<none>");
  }

  // Sources go under "files", so no plain name can collide with the database in the root.
  std::filesystem::path file(const std::string& name, const std::string& content) {
    const std::filesystem::path path = tmp_.path() / "files" / name;
    store::testing::write_text(path, content);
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
  // The lock is released on return, so callers can work out the id first and then query.
  std::string doc_id(const std::filesystem::path& path) {
    auto db = state_->db.lock();
    return store::find_doc_id(*db, "kb_a", path);
  }
  // The row as status|progress|error.
  std::string row(const std::filesystem::path& path) {
    // In SQL, joining with NULL gives NULL, so without ifnull a row with no error would lose its
    // status and progress too. With it such a row reads like "indexed|100.0|NULL".
    return one(
        "SELECT status || '|' || progress || '|' || ifnull(error, 'NULL') FROM docs "
        "WHERE id='" +
        doc_id(path) + "'");
  }
  // Plants the row before a run, under the id doc_id gives for the path, so row and progress_of
  // look for the same document.
  void insert_indexing_row(const std::filesystem::path& path) {
    exec(
        "INSERT INTO docs(id, kb_id, name, path, doc_type, status, progress, source, "
        "updated_at) VALUES('" +
        doc_id(path) + "', 'kb_a', '" + path.filename().string() + "', '" + path.string() +
        "', 'TXT', 'indexing', 0, 'folder', 't0')");
  }

  ImportResult run(std::vector<std::filesystem::path> paths, std::string_view source = "upload",
                   bool explicit_run = false, const IndexRunOptions& options = {}) {
    return run_index_job(shell_.shell(), *state_, "kb_a", std::move(paths), source, explicit_run,
                         options);
  }

  // The progress events of one document.
  std::vector<Json> progress_of(const std::filesystem::path& path) {
    std::vector<Json> out;
    // Looked up once, before the loop, so the database is not locked again for each event.
    const std::string id = doc_id(path);
    for (const Json& p : shell_.payloads("index:progress")) {
      if (p.at("docId") == id) out.push_back(p);
    }
    return out;
  }

  // Destroyed in reverse order: the shell first, which joins the tasks still running, then this
  // reference to the state, and last the directory holding the database.
  store::testing::TempDir tmp_;
  std::shared_ptr<store::AppState> state_;
  RecordingShell shell_;
};

}  // namespace tess::indexing::runtest
