/*
 * Builds an application state over an on-disk database in a temporary folder and gives tests row
 * helpers on it. The constructor makes the data root and calls reopen(), which opens and prepares
 * the database and puts a new state around it. The add_ helpers fill in values that depend on
 * other fields and pass them to run() for binding. A failure to open the database throws, while a
 * failing statement is recorded as a test failure.
 */
#include "store/testing/test_state.h"

#include <stdexcept>

#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace tess::store::testing {
namespace {

// Throws rather than using ASSERT macros, which work only in functions returning void and not in
// the constructor that leads here.
sqlite::Connection open_test_database(const std::filesystem::path& path) {
  Result<sqlite::Connection> conn = open_connection(path.string());
  if (!conn.ok())
    throw std::runtime_error("cannot open the test database: " + conn.error().message());
  // Durability is not under test; without a sync per commit the suites run in a fraction of
  // the time.
  Status fast = conn->exec("PRAGMA synchronous=OFF");
  if (!fast.ok()) throw std::runtime_error(fast.error().message());
  Status prepared = prepare_database(*conn);
  if (!prepared.ok())
    throw std::runtime_error("cannot prepare the test database: " + prepared.error().message());
  return std::move(conn).value();
}

}  // namespace

// dir_ is declared before root_, so its path is ready when root_ is built from it.
TestState::TestState(TestStateOptions options) : root_(dir_.path() / "Tessaloom") {
  // Owner-only, as the application makes its data root.
  std::filesystem::create_directories(root_);
  // Folder creation leaves the mode to the umask, so the mode is set outright afterwards.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  reopen(std::move(options));
}

void TestState::reopen(TestStateOptions options) {
  // Released before the database is opened again; a copy of the pointer kept elsewhere would keep
  // the old connection open beside the new one.
  state_.reset();
  state_ = new_app_state(open_test_database(db_path()), root_, std::move(options.gateway_url),
                         std::move(options.http_client), std::move(options.embed_engine));
}

void TestState::exec(const std::string& sql) {
  auto db = state_->db.lock();
  Status status = db->exec(sql);
  // A failed ASSERT leaves only this method; the calling test goes on with the failure recorded.
  ASSERT_TRUE(status.ok()) << status.error().message() << "\n" << sql;
}

runtime::PoisonMutex<sqlite::Connection>& TestState::database() const { return state_->db; }

// Steps a statement that column() has prepared and bound, under the lock column() still holds. On
// an error the rows read so far are returned and the failure is recorded.
std::vector<std::string> TestState::column_texts(sqlite::Statement& stmt, const std::string& sql) {
  std::vector<std::string> out;
  while (true) {
    Result<bool> row = stmt.step();
    if (!row.ok()) {
      ADD_FAILURE() << row.error().message() << "\n" << sql;
      return out;
    }
    if (!*row) return out;
    out.push_back(stmt.column_type(0) == sqlite::ColumnType::kNull ? "NULL"
                                                                   : stmt.text_or_empty(0));
  }
}

std::string TestState::setting(const std::string& key) {
  auto db = state_->db.lock();
  return get_setting(*db, key, "<unset>");
}

void TestState::set_setting(const std::string& key, const std::string& value) {
  auto db = state_->db.lock();
  Status status = store::set_setting(*db, key, value);
  ASSERT_TRUE(status.ok()) << status.error().message();
}

// A row with only the id "kb_a" is stored with the name "kb_a" and "t0" for both times.
void TestState::add_kb(const KbRow& row) {
  run("INSERT INTO kbs(id, name, created_at, updated_at) VALUES(?1, ?2, ?3, ?4)", row.id,
      row.name.empty() ? row.id : row.name, row.created_at,
      row.updated_at.empty() ? row.created_at : row.updated_at);
}

// The id "d1" alone gives the path "/docs/d1.md" and the name "d1.md". The path is only stored as
// text; no file is made.
void TestState::add_doc(const DocRow& row) {
  const std::string path = row.path.empty() ? "/docs/" + row.id + ".md" : row.path;
  const std::string name =
      row.name.empty() ? std::filesystem::path(path).filename().string() : row.name;
  run("INSERT INTO docs(id, kb_id, name, path, doc_type, size_bytes, status, progress, error, "
      "source, updated_at, searchable) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      row.id, row.kb_id, name, path, row.doc_type, row.size_bytes, row.status, row.progress,
      row.error, row.source, row.updated_at, row.searchable);
}

void TestState::add_chunk(const ChunkRow& row) {
  run("INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      row.id, row.doc_id, row.kb_id, row.page, row.ord, row.text, row.tokens, row.created_at);
}

void TestState::add_vector(const std::string& chunk_id, const std::string& kb_id, int64_t dim,
                           const std::vector<uint8_t>& blob, int64_t space) {
  run("INSERT INTO vectors(chunk_id, kb_id, dim, vec, space) VALUES(?1, ?2, ?3, ?4, ?5)", chunk_id,
      kb_id, dim, sqlite::Blob(blob), space);
}

}  // namespace tess::store::testing
