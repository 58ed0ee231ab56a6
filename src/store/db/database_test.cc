#include "store/db/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "store/db/keyword_index.h"
#include "store/db/settings.h"
#include "store/db/testing/db_queries.h"

namespace tess::store {
namespace {

using tess::testing::TempDir;
using testing::column_texts;
using ::testing::ElementsAre;
using testing::exec_ok;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::scalar;
using ::testing::UnorderedElementsAreArray;

// The layout of a file written by an earlier version: vectors without `space`, docs without
// `searchable` and `index_stopped` but with the old per-path index, messages without the
// degraded-answer and trust columns, no tombstones, traces, feedback or outbound log, and no
// keyword index.
constexpr const char* kOlderLayout = R"sql(
CREATE TABLE kbs (id TEXT PRIMARY KEY, name TEXT NOT NULL, note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, watching INTEGER NOT NULL DEFAULT 0,
  mounted_path TEXT, ignore_rules TEXT NOT NULL DEFAULT '.git');
CREATE TABLE docs (id TEXT PRIMARY KEY, kb_id TEXT NOT NULL REFERENCES kbs(id) ON DELETE CASCADE,
  name TEXT NOT NULL, path TEXT NOT NULL, doc_type TEXT NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'indexed',
  progress REAL NOT NULL DEFAULT 100, error TEXT, source TEXT NOT NULL DEFAULT 'upload',
  updated_at TEXT NOT NULL, hash TEXT NOT NULL DEFAULT '');
CREATE INDEX idx_docs_kb ON docs(kb_id);
CREATE INDEX idx_docs_path ON docs(path);
CREATE TABLE pages (id INTEGER PRIMARY KEY AUTOINCREMENT,
  doc_id TEXT NOT NULL REFERENCES docs(id) ON DELETE CASCADE, page INTEGER NOT NULL,
  ord INTEGER NOT NULL, text TEXT NOT NULL);
CREATE TABLE chunks (id TEXT PRIMARY KEY, doc_id TEXT NOT NULL REFERENCES docs(id) ON DELETE CASCADE,
  kb_id TEXT NOT NULL, page INTEGER NOT NULL, ord INTEGER NOT NULL, text TEXT NOT NULL,
  tokens INTEGER NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE vectors (chunk_id TEXT PRIMARY KEY REFERENCES chunks(id) ON DELETE CASCADE,
  kb_id TEXT NOT NULL, dim INTEGER NOT NULL, vec BLOB NOT NULL);
CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, kb_id TEXT NOT NULL,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, archived INTEGER NOT NULL DEFAULT 0);
CREATE TABLE messages (id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE, role TEXT NOT NULL,
  content TEXT NOT NULL, evidence_json TEXT NOT NULL DEFAULT '[]', trace_id TEXT,
  at TEXT NOT NULL, latency_ms INTEGER, tokens_in INTEGER, tokens_out INTEGER,
  failed INTEGER NOT NULL DEFAULT 0, ord INTEGER NOT NULL DEFAULT 0);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);

INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_old', 'Old', 't0', 't0');
INSERT INTO docs(id, kb_id, name, path, doc_type, status, updated_at)
  VALUES('doc_a', 'kb_old', 'a.md', '/data/a.md', 'MD', 'indexed', 't0'),
        ('doc_b', 'kb_old', 'b.md', '/data/b.md', 'MD', 'failed', 't0');
INSERT INTO pages(doc_id, page, ord, text) VALUES('doc_a', 1, 0, 'alpha page');
INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at)
  VALUES('doc_a_c0000', 'doc_a', 'kb_old', 1, 0, 'alpha oldchunk one', 3, 't0'),
        ('doc_a_c0001', 'doc_a', 'kb_old', 1, 1, 'alpha oldchunk two', 3, 't0');
INSERT INTO vectors(chunk_id, kb_id, dim, vec)
  VALUES('doc_a_c0000', 'kb_old', 32, zeroblob(128)), ('doc_a_c0001', 'kb_old', 32, zeroblob(128));
INSERT INTO sessions(id, title, kb_id, created_at, updated_at)
  VALUES('ses_1', 'Q', 'kb_old', 't0', 't0');
INSERT INTO messages(id, session_id, role, content, at) VALUES('m_1', 'ses_1', 'user', 'hi', 't0');
)sql";

// The keyword index as an earlier version created it: triggers that issue 'delete' for every
// removed chunk, indexed or not.
constexpr const char* kUncheckedKeywordIndex = R"sql(
CREATE VIRTUAL TABLE chunks_fts USING fts5(text, content='chunks', content_rowid='rowid',
  tokenize='trigram');
CREATE TRIGGER chunks_fts_ai AFTER INSERT ON chunks BEGIN
  INSERT INTO chunks_fts(rowid, text) VALUES (new.rowid, new.text);
END;
CREATE TRIGGER chunks_fts_ad AFTER DELETE ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text) VALUES('delete', old.rowid, old.text);
END;
CREATE TRIGGER chunks_fts_au AFTER UPDATE OF text ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text) VALUES('delete', old.rowid, old.text);
  INSERT INTO chunks_fts(rowid, text) VALUES (new.rowid, new.text);
END;
)sql";

// Returns a value, so it has to use EXPECT: gtest's fatal ASSERT macros compile only in functions
// returning void. The error text is streamed only when the check fails. The connection is moved
// out to the caller, who closes it by letting it go out of scope.
sqlite::Connection open_db(const std::string& path) {
  auto conn = open_database(path);
  EXPECT_TRUE(conn.ok()) << conn.error().message();
  return std::move(conn).value();
}

void write_older_file(const std::string& path, const char* extra_sql = "") {
  auto conn = sqlite::Connection::open(path);
  ASSERT_TRUE(conn.ok());
  exec_ok(*conn, kOlderLayout);
  exec_ok(*conn, extra_sql);
}

// A document of `n` chunks (each with a vector) in a knowledge base that is created if needed.
void insert_doc(sqlite::Connection& conn, const std::string& kb, const std::string& doc, int n,
                const std::string& word) {
  // OR IGNORE lets several documents share a knowledge base. OR REPLACE would not do: it deletes
  // the existing row first, and with foreign keys on that delete would cascade to the documents
  // already there. From here on, parents go in before the rows that refer to them.
  exec_ok(conn, "INSERT OR IGNORE INTO kbs(id, name, created_at, updated_at) VALUES('" + kb +
                    "', 'K', 't', 't')");
  // The path is built from the document id, so two documents in one knowledge base do not collide
  // on the unique (kb_id, path) index: "doc_1" gets "/p/doc_1".
  exec_ok(conn, "INSERT INTO docs(id, kb_id, name, path, doc_type, updated_at) VALUES('" + doc +
                    "', '" + kb + "', 'n', '/p/" + doc + "', 'TXT', 't')");
  exec_ok(conn, "INSERT INTO pages(doc_id, page, ord, text) VALUES('" + doc + "', 1, 0, 'p')");
  for (int i = 0; i < n; ++i) {
    // For doc "doc_1" and i = 2 the id is "doc_1_c0002". The fixed zeros give four digits while i
    // is at most 9, which also keeps text order equal to number order; the callers here pass at
    // most 3 chunks.
    const std::string id = doc + "_c000" + std::to_string(i);
    exec_ok(conn,
            "INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
            "VALUES('" +
                id + "', '" + doc + "', '" + kb + "', 1, " + std::to_string(i) + ", '" + word +
                " chunk " + std::to_string(i) + "', 2, 't')");
    // The blob holds 4 bytes for each of the 4 dimensions, 16 in all. Naming `space` ties this
    // helper to the current layout: it fails on an old file that has not been upgraded yet.
    exec_ok(conn, "INSERT INTO vectors(chunk_id, kb_id, dim, vec, space) VALUES('" + id + "', '" +
                      kb + "', 4, zeroblob(16), 7)");
  }
}

// The index row is matched to its chunk by rowid, so an index entry whose chunk is gone drops out
// of the join and is not reported. Tests that care about such leftovers count "chunks_fts_docsize"
// or run the integrity check instead. The trigram tokenizer matches runs of three or more
// characters, so `word` must be at least that long.
std::vector<std::string> keyword_hits(sqlite::Connection& conn, const std::string& word) {
  return column_texts(conn,
                      "SELECT c.id FROM chunks_fts f JOIN chunks c ON c.rowid = f.rowid "
                      "WHERE chunks_fts MATCH '" +
                          word + "' ORDER BY c.id");
}

// Names starting with "sqlite_" are the engine's own, such as the automatic indexes behind text
// primary keys and the sequence table behind AUTOINCREMENT. For type "table" the result still
// includes the keyword index and the tables FTS5 keeps for it.
std::vector<std::string> names_of(sqlite::Connection& conn, const std::string& type) {
  return column_texts(conn, "SELECT name FROM sqlite_master WHERE type='" + type +
                                "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

// Ordering by `cid` gives the position in the table, which is what the order checks rely on. A
// table that does not exist gives an empty list, not an error.
std::vector<std::string> columns_of(sqlite::Connection& conn, const std::string& table) {
  return column_texts(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// Every table, column, index and trigger of the current layout, with their SQL, and the data.
std::vector<std::string> snapshot(sqlite::Connection& conn) {
  // Automatic indexes have a NULL `sql`, and joining NULL to text gives NULL, so without coalesce
  // their type and name would be lost from the line.
  std::vector<std::string> out =
      column_texts(conn,
                   "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master "
                   "ORDER BY type, name");
  // The aggregate makes each table give exactly one line: a row id and the row count. An empty
  // table has no row id, and quote() turns that NULL into text, so it reads "NULL:0" instead of
  // becoming NULL as a whole.
  for (const char* table : {"kbs", "docs", "chunks", "vectors", "settings", "messages"}) {
    for (const std::string& row :
         column_texts(conn, std::string("SELECT quote(rowid) || ':' || count(*) FROM ") + table))
      out.push_back(std::string(table) + " " + row);
  }
  return out;
}

// Kept in alphabetical order, because it is compared element by element with queries that sort by
// name. A new table has to be added at its sorted place, and it is then expected both in a new
// file and in an upgraded one.
const std::vector<std::string> kTables = {
    "answer_feedback", "chunks", "doc_tombstones", "docs",     "kbs",    "messages",
    "outbound",        "pages",  "sessions",       "settings", "traces", "vectors"};

TEST(OpenDatabase, CreatesTheWholeSchemaInAMissingFile) {
  // Declared before the connection, so that it is destroyed after it: the database is closed while
  // its directory object still exists. The other tests keep the same order.
  TempDir dir;
  const std::string path = (dir / "tessaloom.db").string();
  sqlite::Connection conn = open_db(path);
  EXPECT_TRUE(std::filesystem::exists(path));

  // FTS5 stores its data in ordinary tables named after the virtual one, and they appear in
  // sqlite_master with type 'table'. The second filter takes them out together with "chunks_fts"
  // itself, which is checked separately below.
  EXPECT_EQ(column_texts(conn,
                         "SELECT name FROM sqlite_master WHERE type='table' AND name NOT "
                         "LIKE 'sqlite_%' AND name NOT LIKE 'chunks_fts%' ORDER BY name"),
            kTables);
  // The matcher ignores order but still fails on an extra index as well as on an absent one, so
  // adding an index to the schema means adding its name here.
  EXPECT_THAT(names_of(conn, "index"),
              UnorderedElementsAreArray({"idx_answer_feedback_at", "idx_answer_feedback_pending",
                                         "idx_chunks_doc", "idx_chunks_kb", "idx_docs_indexing",
                                         "idx_docs_kb", "idx_docs_kb_path", "idx_messages_session",
                                         "idx_pages_doc", "idx_traces_at", "idx_vectors_kb",
                                         "idx_vectors_kb_dim", "idx_vectors_kb_space"}));
  EXPECT_EQ(names_of(conn, "trigger"),
            (std::vector<std::string>{"chunks_fts_ad", "chunks_fts_ai", "chunks_fts_au"}));
  EXPECT_EQ(scalar(conn,
                   "SELECT COUNT(*) FROM sqlite_master WHERE name='chunks_fts' AND "
                   "sql LIKE '%fts5%trigram%'"),
            1);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM settings"), 0);  // no embed_signature

  // The journal mode is recorded in the database file, whereas the other two settings belong to
  // this connection and would be back at their defaults on one opened without them.
  EXPECT_EQ(column_texts(conn, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(scalar(conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(conn, "PRAGMA busy_timeout"), 5000);
}

// Positions differ between new and upgraded files: here `messages` ends with "ord", while in an
// upgraded file the added "trust_json" comes last. Statements therefore have to name their columns
// and not count on their position.
TEST(OpenDatabase, TablesHoldEveryColumnInOrder) {
  TempDir dir;
  sqlite::Connection conn = open_db((dir / "tessaloom.db").string());
  struct Case {
    const char* table;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"kbs",
       {"id", "name", "note", "created_at", "updated_at", "watching", "mounted_path",
        "ignore_rules"}},
      {"docs",
       {"id", "kb_id", "name", "path", "doc_type", "size_bytes", "status", "progress", "error",
        "source", "updated_at", "hash", "searchable", "index_stopped"}},
      {"doc_tombstones", {"kb_id", "path", "at"}},
      {"pages", {"id", "doc_id", "page", "ord", "text"}},
      {"chunks", {"id", "doc_id", "kb_id", "page", "ord", "text", "tokens", "created_at"}},
      {"vectors", {"chunk_id", "kb_id", "dim", "vec", "space"}},
      {"sessions", {"id", "title", "kb_id", "created_at", "updated_at", "archived"}},
      {"messages",
       {"id", "session_id", "role", "content", "evidence_json", "trace_id", "at", "latency_ms",
        "tokens_in", "tokens_out", "failed", "degraded_reason", "llm_diagnostics", "trust_json",
        "ord"}},
      {"traces",
       {"trace_id", "at", "session_id", "kb_id", "model", "tokens_in", "tokens_out", "latency_ms",
        "status", "chunk_ids", "prompt_summary", "result_summary", "error", "request_json",
        "response_json", "uploaded"}},
      {"answer_feedback",
       {"trace_id", "session_id", "message_id", "kb_id", "rating", "reason", "note", "model",
        "degraded", "app_version", "at", "updated_at", "uploaded"}},
      {"outbound", {"id", "at", "kind", "endpoint", "bytes", "detail"}},
      {"settings", {"key", "value"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(columns_of(conn, c.table), c.columns);
  }
}

TEST(OpenDatabase, DeclaresTypesDefaultsAndKeys) {
  TempDir dir;
  sqlite::Connection conn = open_db((dir / "tessaloom.db").string());
  struct Case {
    const char* table;
    const char* column;
    const char* want;  // type, not-null flag, default, primary-key position
  };
  // Defaults appear as the SQL text of the declaration, so text defaults keep their quotes and
  // numbers have none. For example, "TEXT 1 NULL 2" for the path of `doc_tombstones` means text,
  // NOT NULL, no default, second column of the primary key. `pages.id` shows 0 for not-null
  // although it is the key, since the flag reflects only a declared NOT NULL.
  const Case cases[] = {
      {"kbs", "ignore_rules",
       "TEXT 1 '.git,node_modules,.venv,venv,__pycache__,dist,build,target,.idea,.vscode,*.tmp,"
       "*.pyc,*.pyo,*.log,*.min.js,*.map,~$*,*.DS_Store' 0"},
      {"kbs", "mounted_path", "TEXT 0 NULL 0"},
      {"docs", "status", "TEXT 1 'indexed' 0"},
      {"docs", "progress", "REAL 1 100 0"},
      {"docs", "source", "TEXT 1 'upload' 0"},
      {"docs", "searchable", "INTEGER 1 0 0"},
      {"doc_tombstones", "kb_id", "TEXT 1 NULL 1"},
      {"doc_tombstones", "path", "TEXT 1 NULL 2"},
      {"pages", "id", "INTEGER 0 NULL 1"},
      {"vectors", "vec", "BLOB 1 NULL 0"},
      {"vectors", "space", "INTEGER 1 0 0"},
      {"messages", "evidence_json", "TEXT 1 '[]' 0"},
      {"messages", "latency_ms", "INTEGER 0 NULL 0"},
      {"messages", "trust_json", "TEXT 1 '' 0"},
      {"traces", "status", "TEXT 1 'ok' 0"},
      {"traces", "request_json", "TEXT 1 '{}' 0"},
      {"traces", "error", "TEXT 0 NULL 0"},
      {"answer_feedback", "rating", "TEXT 1 NULL 0"},
      {"outbound", "bytes", "INTEGER 1 0 0"},
      {"settings", "value", "TEXT 1 NULL 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    // "notnull" is quoted because it is also an SQL operator. The coalesce keeps a column without
    // a default from turning the whole joined line into NULL. A column that does not exist gives
    // no row, which fails against the one-element list.
    EXPECT_EQ(column_texts(conn, std::string("SELECT type || ' ' || \"notnull\" || ' ' || "
                                             "coalesce(dflt_value, 'NULL') || ' ' || pk FROM "
                                             "pragma_table_info('") +
                                     c.table + "') WHERE name='" + c.column + "'"),
              std::vector<std::string>{c.want});
  }
  // Joining each table with its own foreign-key list yields the complete set of references, so one
  // added by accident fails here too. `sessions`, `traces`, `answer_feedback` and `doc_tombstones`
  // carry a `kb_id` but are not in the list, which is why their rows outlive the knowledge base.
  EXPECT_EQ(
      column_texts(conn,
                   "SELECT m.name || ' -> ' || f.\"table\" || '(' || f.\"to\" || ') ' "
                   "|| f.on_delete FROM sqlite_master m, pragma_foreign_key_list(m.name) "
                   "f WHERE m.type='table' ORDER BY m.name"),
      (std::vector<std::string>{"chunks -> docs(id) CASCADE", "docs -> kbs(id) CASCADE",
                                "messages -> sessions(id) CASCADE", "pages -> docs(id) CASCADE",
                                "vectors -> chunks(id) CASCADE"}));
  // Column order matters in an index: SQLite can use it for equality on leading columns, so this
  // one serves `kb_id` alone, `kb_id` with `space`, or all three.
  EXPECT_EQ(column_texts(conn,
                         "SELECT group_concat(name, ',') FROM pragma_index_info("
                         "'idx_vectors_kb_space')"),
            std::vector<std::string>{"kb_id,space,dim"});
  // chunks stays a rowid table: its rowid is the link to the keyword index.
  EXPECT_EQ(scalar(conn,
                   "SELECT COUNT(*) FROM sqlite_master WHERE name='chunks' AND sql LIKE "
                   "'%WITHOUT ROWID%'"),
            0);
}

TEST(OpenDatabase, PathsAreUniquePerKnowledgeBase) {
  TempDir dir;
  sqlite::Connection conn = open_db((dir / "tessaloom.db").string());
  exec_ok(conn,
          "INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_1','A','t','t'), "
          "('kb_2','B','t','t')");
  // The same path under two knowledge bases has to be accepted; uniqueness covers the pair, not
  // the path.
  exec_ok(conn,
          "INSERT INTO docs(id, kb_id, name, path, doc_type, updated_at) VALUES "
          "('doc_1','kb_1','a','/same','TXT','t'), ('doc_2','kb_2','a','/same','TXT','t')");
  // Run through `exec` so that the failure comes back as a status to examine. Only the path and
  // knowledge base repeat an existing row; the id is new, so the primary key cannot be what
  // rejects it.
  Status dup = conn.exec(
      "INSERT INTO docs(id, kb_id, name, path, doc_type, updated_at) VALUES "
      "('doc_3','kb_1','a','/same','TXT','t')");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: docs.kb_id, docs.path");
}

TEST(OpenDatabase, OpeningTwiceChangesNothing) {
  TempDir dir;
  const std::string path = (dir / "tessaloom.db").string();
  std::vector<std::string> before;
  {
    sqlite::Connection conn = open_db(path);
    insert_doc(conn, "kb_1", "doc_1", 3, "gamma");
    // The file now holds three vectors, so without this row the second open would seed "hash:64"
    // (the larger of width 4 and 64) and the settings count in the snapshot would change.
    ASSERT_TRUE(set_setting(conn, "embed_signature", "local:abc").ok());
    before = snapshot(conn);
  }
  ::testing::internal::CaptureStderr();
  sqlite::Connection again = open_db(path);
  // Empty output shows that no soft failure was reported, neither for the unique path index nor
  // for the keyword index, on a file that is already current.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(snapshot(again), before);
}

TEST(OpenConnection, AppliesThePragmasButNoSchema) {
  TempDir dir;
  auto conn = open_connection((dir / "extra.db").string());
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  // An empty table list also rules out the keyword index, as virtual tables are listed with type
  // 'table'.
  EXPECT_THAT(names_of(*conn, "table"), IsEmpty());
  EXPECT_EQ(column_texts(*conn, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(*conn, "PRAGMA busy_timeout"), 5000);
}

TEST(OpenDatabase, ReportsTheEngineMessage) {
  TempDir dir;
  // Creating the file owner-only fails silently here because the parent directory does not exist.
  // The error that reaches the caller is then the one from SQLite's own attempt to open the path.
  auto missing_dir = open_database((dir / "no/such/dir/tessaloom.db").string());
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().message(), "unable to open database file");

  const std::string garbage = (dir / "garbage.db").string();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the database is opened. The content is long enough to hold a header but does not start with
  // SQLite's signature, which the engine notices when a statement first reads the file.
  std::ofstream(garbage) << std::string(4096, 'x');
  auto not_a_db = open_database(garbage);
  ASSERT_FALSE(not_a_db.ok());
  EXPECT_EQ(not_a_db.error().message(), "file is not a database");
}

TEST(OpenDatabase, UpgradesAnOlderLayout) {
  TempDir dir;
  const std::string path = (dir / "tessaloom.db").string();
  write_older_file(path);
  sqlite::Connection conn = open_db(path);

  EXPECT_EQ(column_texts(conn,
                         "SELECT name FROM sqlite_master WHERE type='table' AND name NOT "
                         "LIKE 'sqlite_%' AND name NOT LIKE 'chunks_fts%' ORDER BY name"),
            kTables);
  // Added columns land at the end of the table.
  EXPECT_EQ(columns_of(conn, "vectors"),
            (std::vector<std::string>{"chunk_id", "kb_id", "dim", "vec", "space"}));
  // Both old vectors take the default of the added column, 0.
  EXPECT_EQ(column_texts(conn, "SELECT space FROM vectors"), (std::vector<std::string>{"0", "0"}));
  // The back-fill derives `searchable` from the old rows: doc_a, which is indexed and has chunks,
  // gets 1, while the failed doc_b gets 0. `index_stopped` starts at 0 for both.
  EXPECT_EQ(column_texts(conn,
                         "SELECT id || ' ' || searchable || ' ' || index_stopped FROM docs "
                         "ORDER BY id"),
            (std::vector<std::string>{"doc_a 1 0", "doc_b 0 0"}));
  EXPECT_EQ(columns_of(conn, "messages").back(), "trust_json");
  // Two bars with nothing around them mean three empty strings. Had any of the added columns been
  // NULL, the joined result would be NULL instead.
  EXPECT_EQ(column_texts(conn,
                         "SELECT degraded_reason || '|' || llm_diagnostics || '|' || "
                         "trust_json FROM messages"),
            std::vector<std::string>{"||"});
  EXPECT_THAT(names_of(conn, "index"), ::testing::Contains("idx_vectors_kb_space"));
  EXPECT_THAT(names_of(conn, "index"), ::testing::Contains("idx_docs_kb_path"));
  EXPECT_THAT(names_of(conn, "index"), ::testing::Not(::testing::Contains("idx_docs_path")));
  EXPECT_THAT(names_of(conn, "index"), ::testing::Contains("idx_docs_indexing"));
  // The old vectors are 32 wide, and the larger of 32 and 64 goes into the signature.
  EXPECT_EQ(get_setting(conn, "embed_signature", "none"), "hash:64");
  EXPECT_EQ(names_of(conn, "trigger"),
            (std::vector<std::string>{"chunks_fts_ad", "chunks_fts_ai", "chunks_fts_au"}));
  // Chunks older than the keyword index are not in it; the lazy build adds them.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM chunks_fts_docsize"), 0);
}

TEST(OpenDatabase, AFailedBackFillLeavesTheSearchableStepToTheNextOpen) {
  TempDir dir;
  const std::string path = (dir / "tessaloom.db").string();
  // The back-fill has to update rows of `docs`, so a trigger that aborts such updates makes
  // exactly that step fail, after the steps before it have run.
  write_older_file(path,
                   "CREATE TRIGGER block BEFORE UPDATE ON docs BEGIN "
                   "SELECT RAISE(ABORT, 'update blocked'); END;");
  auto failed = open_database(path);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "update blocked");
  {
    // Uses `open_connection`, which applies no upgrades; `open_database` would run the failing
    // step again before the layout could be looked at.
    auto conn = open_connection(path);
    ASSERT_TRUE(conn.ok());
    // The column must disappear together with its failed back-fill. The step is guarded by a check
    // of the live layout, so a column left in place would make the next open take the step as
    // done, and doc_a would not get its 1.
    EXPECT_FALSE(*table_has_column(*conn, LayoutTable::kDocs, "searchable"));
    exec_ok(*conn, "DROP TRIGGER block");
  }
  sqlite::Connection conn = open_db(path);
  EXPECT_EQ(column_texts(conn, "SELECT id || ' ' || searchable FROM docs ORDER BY id"),
            (std::vector<std::string>{"doc_a 1", "doc_b 0"}));
}

TEST(OpenDatabase, SeedsTheSignatureOnlyForUnsignedFilesWithVectors) {
  struct Case {
    const char* name;
    const char* setup;
    const char* want;  // "-" when no row must exist
  };
  // The signature is the larger of the vector width and 64, so width 32 gives "hash:64" and width
  // 384 gives "hash:384"; the 1536-byte blob is 384 times 4 bytes. The two "kept" cases show that
  // the presence of a row decides, even when its value is empty.
  const Case cases[] = {
      {"width 32", "", "hash:64"},
      {"width 384", "UPDATE vectors SET dim=384, vec=zeroblob(1536);", "hash:384"},
      {"empty signature kept", "INSERT INTO settings VALUES('embed_signature', '');", ""},
      {"other signature kept", "INSERT INTO settings VALUES('embed_signature', 'local:x');",
       "local:x"},
      {"no vectors", "DELETE FROM vectors;", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir / "tessaloom.db").string();
    write_older_file(path, c.setup);
    sqlite::Connection conn = open_db(path);
    // The fallback "-" comes back when there is no row, which keeps "no signature" distinct from
    // the stored empty one.
    EXPECT_EQ(get_setting(conn, "embed_signature", "-"), c.want);
  }
}

TEST(OpenDatabase, OldChunksCanBeDeletedAndRewrittenAfterTheUpgrade) {
  TempDir dir;
  const std::string path = (dir / "tessaloom.db").string();
  write_older_file(path);
  sqlite::Connection conn = open_db(path);

  // Changing an old chunk's text indexes the new text only.
  exec_ok(conn, "UPDATE chunks SET text='alpha rewritten' WHERE id='doc_a_c0001'");
  // This chunk was not in the index when its text changed. The update trigger has to skip the
  // 'delete' for such a row and add just the new text, so one of the two old chunks is now
  // indexed.
  EXPECT_EQ(keyword_hits(conn, "rewritten"), std::vector<std::string>{"doc_a_c0001"});
  // Rewriting the document: its old chunks go, new ones come in through the insert trigger.
  exec_ok(conn, "DELETE FROM chunks WHERE doc_id='doc_a'");
  // FTS5 keeps one row here per indexed entry. Counting `chunks_fts` itself would not tell,
  // because a full scan of it reads the content table `chunks`. The delete had to remove the entry
  // of the rewritten chunk and issue nothing for the other, which had none.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM chunks_fts_docsize"), 0);
  exec_ok(conn,
          "INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
          "VALUES('doc_a_c0000', 'doc_a', 'kb_old', 1, 0, 'alpha newchunk', 2, 't1')");
  EXPECT_EQ(keyword_hits(conn, "newchunk"), std::vector<std::string>{"doc_a_c0000"});
  EXPECT_THAT(keyword_hits(conn, "oldchunk"), IsEmpty());
  // An insert into the column named after the table is a command to FTS5, not a row. This one
  // makes the statement fail if the index is inconsistent, for instance after a 'delete' for text
  // that had not been indexed.
  exec_ok(conn, "INSERT INTO chunks_fts(chunks_fts) VALUES('integrity-check')");
  // Deleting the knowledge base removes everything through the cascades.
  exec_ok(conn, "DELETE FROM kbs WHERE id='kb_old'");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM chunks"), 0);
  // In SQLite, rows removed by a foreign-key cascade fire delete triggers too, so the index
  // follows although no statement named `chunks`.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM chunks_fts_docsize"), 0);
  exec_ok(conn, "INSERT INTO chunks_fts(chunks_fts) VALUES('integrity-check')");
}

TEST(OpenDatabase, ReplacesUncheckedTriggersOfAnEarlierKeywordIndex) {
  TempDir dir;
  const std::string path = (dir / "tessaloom.db").string();
  // The earlier version created the index after its chunks existed, leaving them out of it.
  write_older_file(path, kUncheckedKeywordIndex);
  sqlite::Connection conn = open_db(path);
  // The replaced triggers keep their names, so a list of names could not show the change. The
  // check against the index's row list in their SQL is what tells the new ones from the old.
  EXPECT_EQ(scalar(conn,
                   "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND sql LIKE "
                   "'%chunks_fts_docsize%'"),
            2);  // delete and update; the insert trigger was already right
  // After this update the first chunk is in the index and the second still is not, so the cascade
  // from `docs` in the next statement runs the delete trigger on both kinds of row.
  exec_ok(conn, "UPDATE chunks SET text='alpha changed' WHERE id='doc_a_c0000'");
  exec_ok(conn, "DELETE FROM docs WHERE id='doc_a'");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM vectors"), 0);
  exec_ok(conn, "INSERT INTO chunks_fts(chunks_fts) VALUES('integrity-check')");
}

TEST(OpenDatabase, LazyBuildCopiesOnlyRowsTheIndexLacks) {
  TempDir dir;
  const std::string path = (dir / "tessaloom.db").string();
  write_older_file(path);
  sqlite::Connection conn = open_db(path);
  insert_doc(conn, "kb_old", "doc_new", 2, "delta");  // indexed by the trigger
  // The two new chunks came in through the trigger; the two from the old file are still absent,
  // which gives the build something to copy and something to skip.
  ASSERT_EQ(scalar(conn, "SELECT COUNT(*) FROM chunks_fts_docsize"), 2);

  // A build window over every row id of the knowledge base, as the lazy build runs it.
  exec_ok(conn,
          "INSERT INTO chunks_fts(rowid, text) SELECT rowid, text FROM chunks WHERE "
          "kb_id='kb_old' AND NOT " +
              std::string(kChunkInKeywordIndexSql));
  // Two entries from the trigger plus two copied ones. Without the NOT condition the new chunks
  // would be indexed a second time, and deleting them would remove only one of the two sets of
  // terms.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM chunks_fts_docsize"), 4);
  EXPECT_EQ(keyword_hits(conn, "alpha"), (std::vector<std::string>{"doc_a_c0000", "doc_a_c0001"}));
  EXPECT_EQ(keyword_hits(conn, "delta"),
            (std::vector<std::string>{"doc_new_c0000", "doc_new_c0001"}));
  exec_ok(conn, "INSERT INTO chunks_fts(chunks_fts) VALUES('integrity-check')");
  // Every chunk is indexed by now, so the trigger has to issue a 'delete' for each of them,
  // whether it was added by the trigger or by the build.
  exec_ok(conn, "DELETE FROM chunks");
  exec_ok(conn, "INSERT INTO chunks_fts(chunks_fts) VALUES('integrity-check')");
}

TEST(OpenDatabase, OldDuplicatePathsStillOpen) {
  TempDir dir;
  const std::string path = (dir / "tessaloom.db").string();
  // The old layout has no unique index on (kb_id, path), so a second row for "/data/a.md" is
  // accepted here and stands in the way when the upgrade tries to create one.
  write_older_file(path,
                   "INSERT INTO docs(id, kb_id, name, path, doc_type, updated_at) VALUES "
                   "('doc_dup', 'kb_old', 'a.md', '/data/a.md', 'MD', 't0');");
  // Nothing records the failed attempt, so the second open sees the index still absent, tries
  // again and prints the same line. Both rounds must succeed and keep both rows.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ::testing::internal::CaptureStderr();
    auto conn = open_database(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    // Compares the complete output, so a second diagnostic or a repeated attempt within one open
    // would fail the test as well.
    EXPECT_EQ(err,
              "docs index: keeping duplicate (kb_id, path) rows addressable: UNIQUE constraint "
              "failed: docs.kb_id, docs.path\n");
    EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM docs WHERE path='/data/a.md'"), 2);
    // The steps after the index still ran.
    EXPECT_TRUE(*table_has_column(*conn, LayoutTable::kMessages, "trust_json"));
    // The keyword index is set up after the upgrade steps, so its three triggers show that
    // preparation went on to the end.
    EXPECT_EQ(names_of(*conn, "trigger").size(), 3u);
  }
}

// An update that brings the index of documents being indexed meets a file it cannot write
// (a read-only or full disk): the file opens without the index, which only speeds start-up,
// and the next open that can write creates it.
TEST(OpenDatabase, AReadOnlyFileOpensWithoutTheIndexOfDocumentsBeingIndexed) {
  TempDir dir;
  const std::string path = (dir / "tessaloom.db").string();
  {
    sqlite::Connection conn = open_db(path);
    insert_doc(conn, "kb_1", "doc_1", 1, "kappa");
    exec_ok(conn, "DROP INDEX idx_docs_indexing");  // the file as the version before wrote it
  }
  {
    ::testing::internal::CaptureStderr();
    // The "file:" form is needed to pass `mode=ro`, and such names skip the step that narrows file
    // permissions. The first connection has been closed by its scope, so this one starts from a
    // finished file.
    auto read_only = open_database("file:" + path + "?mode=ro");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read_only.ok()) << read_only.error().message();
    EXPECT_EQ(err,
              "docs index: starting without the index of documents being indexed: attempt to "
              "write a readonly database\n");
    EXPECT_THAT(names_of(*read_only, "index"),
                ::testing::Not(::testing::Contains("idx_docs_indexing")));
    // The data stays readable: a failed write of this one index must not turn into a failed open.
    EXPECT_EQ(scalar(*read_only, "SELECT COUNT(*) FROM docs"), 1);
  }
  // The step looks at the live layout, so it finds the index absent and creates it now that
  // writing is possible.
  sqlite::Connection writable = open_db(path);
  EXPECT_THAT(names_of(writable, "index"), ::testing::Contains("idx_docs_indexing"));
}

TEST(OpenDatabase, WorksWithoutFts5) {
  TempDir dir;
  auto conn = open_connection((dir / "tessaloom.db").string());
  ASSERT_TRUE(conn.ok());
  // Has to come between opening and preparing, which is why this test calls the two parts
  // separately: the modules belong to the connection, and `open_database` would have created the
  // keyword index before they could be dropped.
  conn->drop_virtual_table_modules();
  ::testing::internal::CaptureStderr();
  Status status = prepare_database(*conn);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(err, "keyword index: FTS5 unavailable, keeping LIKE fallback: no such module: fts5\n");
  // The triggers write to `chunks_fts`, so leaving them without that table would make every insert
  // into `chunks` fail. The inserts and the cascading delete below depend on their absence.
  EXPECT_THAT(names_of(*conn, "trigger"), IsEmpty());
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'chunks_fts%'"), 0);
  insert_doc(*conn, "kb_1", "doc_1", 2, "plain");
  exec_ok(*conn, "DELETE FROM kbs");
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM chunks"), 0);
}

TEST(OpenDatabase, DeletingAKnowledgeBaseKeepsItsHistory) {
  TempDir dir;
  sqlite::Connection conn = open_db((dir / "tessaloom.db").string());
  insert_doc(conn, "kb_1", "doc_1", 3, "omega");
  exec_ok(conn, R"sql(
    INSERT INTO sessions(id, title, kb_id, created_at, updated_at) VALUES('ses_1','t','kb_1','t','t');
    INSERT INTO traces(trace_id, at, kb_id) VALUES('tr_1', 't', 'kb_1');
    INSERT INTO answer_feedback(trace_id, kb_id, rating, at, updated_at) VALUES('tr_1','kb_1','up','t','t');
    INSERT INTO doc_tombstones(kb_id, path, at) VALUES('kb_1', '/gone', 't');
  )sql");
  // Makes sure that the chunks were really indexed, so that the empty result at the end comes from
  // the delete and not from an index that was empty all along.
  ASSERT_EQ(keyword_hits(conn, "omega").size(), 3u);
  exec_ok(conn, "DELETE FROM kbs WHERE id='kb_1'");
  for (const char* table : {"docs", "pages", "chunks", "vectors"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(scalar(conn, std::string("SELECT COUNT(*) FROM ") + table), 0);
  }
  // One row was inserted into each of these tables, and each must survive. A foreign key from any
  // of them to `kbs` would change the outcome of the delete.
  for (const char* table : {"sessions", "traces", "answer_feedback", "doc_tombstones"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(scalar(conn, std::string("SELECT COUNT(*) FROM ") + table), 1);
  }
  EXPECT_THAT(keyword_hits(conn, "omega"), IsEmpty());
}

TEST(TableHasColumn, MatchesNamesExactly) {
  TempDir dir;
  sqlite::Connection conn = open_db((dir / "tessaloom.db").string());
  struct Case {
    LayoutTable table;
    const char* column;
    bool want;
  };
  // SQLite itself ignores ASCII case in column names, so "SPACE" would work in a query, but the
  // lookup compares bytes and says no. A name cut short and an empty one must give false, not an
  // error.
  const Case cases[] = {
      {LayoutTable::kVectors, "space", true},       {LayoutTable::kVectors, "SPACE", false},
      {LayoutTable::kDocs, "searchable", true},     {LayoutTable::kDocs, "searchabl", false},
      {LayoutTable::kMessages, "trust_json", true}, {LayoutTable::kMessages, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    auto has = table_has_column(conn, c.table, c.column);
    ASSERT_TRUE(has.ok());
    EXPECT_EQ(*has, c.want);
  }
}

}  // namespace
}  // namespace tess::store
