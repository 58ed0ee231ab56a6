#include "store/db/schema.h"

#include "wrap/sqlite/sqlite.h"

namespace tess::store {
namespace {

// Tables in dependency order, each with every column of the current layout. A file that got
// a column by an upgrade has it at the end instead, which is why no statement of the system
// selects by star or by position. The unique docs(kb_id, path) index is left to the upgrade
// steps, after the old per-path index is dropped, so that duplicates in an old file cannot
// stop this batch.
constexpr const char* kSchemaPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000; PRAGMA foreign_keys=ON;";

// Deletes follow the REFERENCES clauses: removing a kbs row takes its docs, their pages and
// chunks, and the vectors of those chunks. The kb_id in doc_tombstones, chunks, vectors, sessions,
// traces and answer_feedback is a plain column, so sessions, traces, feedback and tombstones
// outlive the knowledge base unless deleted by their own statements. Cascades also do not reach
// chunks_fts, which is not created here. A column or default edited in this text affects new files
// only, since IF NOT EXISTS skips a table already there. An index on such a new column would fail
// on an older file and stop the batch.
constexpr const char* kSchemaBatch = R"sql(
CREATE TABLE IF NOT EXISTS kbs (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  watching INTEGER NOT NULL DEFAULT 0,
  mounted_path TEXT,
  ignore_rules TEXT NOT NULL DEFAULT '.git,node_modules,.venv,venv,__pycache__,dist,build,target,.idea,.vscode,*.tmp,*.pyc,*.pyo,*.log,*.min.js,*.map,~$*,*.DS_Store'
);

CREATE TABLE IF NOT EXISTS docs (
  id TEXT PRIMARY KEY,
  kb_id TEXT NOT NULL REFERENCES kbs(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  path TEXT NOT NULL,
  doc_type TEXT NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'indexed',
  progress REAL NOT NULL DEFAULT 100,
  error TEXT,
  source TEXT NOT NULL DEFAULT 'upload',
  updated_at TEXT NOT NULL,
  hash TEXT NOT NULL DEFAULT '',
  -- Whether the last successfully indexed version may still answer queries: a rebuild sets
  -- status to 'indexing' but keeps this at 1 until the new version lands.
  searchable INTEGER NOT NULL DEFAULT 0,
  -- Set when the user stops a document queued behind another run; the run clears it
  -- instead of processing the file.
  index_stopped INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_docs_kb ON docs(kb_id);

CREATE TABLE IF NOT EXISTS doc_tombstones (
  kb_id TEXT NOT NULL,
  path TEXT NOT NULL,
  at TEXT NOT NULL,
  PRIMARY KEY (kb_id, path)
);

CREATE TABLE IF NOT EXISTS pages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  doc_id TEXT NOT NULL REFERENCES docs(id) ON DELETE CASCADE,
  page INTEGER NOT NULL,
  ord INTEGER NOT NULL,
  text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pages_doc ON pages(doc_id);

-- An ordinary rowid table: the implicit rowid is the link to chunks_fts.
CREATE TABLE IF NOT EXISTS chunks (
  id TEXT PRIMARY KEY,
  doc_id TEXT NOT NULL REFERENCES docs(id) ON DELETE CASCADE,
  kb_id TEXT NOT NULL,
  page INTEGER NOT NULL,
  ord INTEGER NOT NULL,
  text TEXT NOT NULL,
  tokens INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chunks_doc ON chunks(doc_id);
CREATE INDEX IF NOT EXISTS idx_chunks_kb ON chunks(kb_id);

CREATE TABLE IF NOT EXISTS vectors (
  chunk_id TEXT PRIMARY KEY REFERENCES chunks(id) ON DELETE CASCADE,
  kb_id TEXT NOT NULL,
  dim INTEGER NOT NULL,
  vec BLOB NOT NULL,
  -- Fingerprint of the embedding space; 0 (unknown) is never scored.
  space INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_vectors_kb ON vectors(kb_id);
-- The retrieval guard reads COUNT, MIN and MAX of dim per knowledge base from this index
-- without touching a vector blob.
CREATE INDEX IF NOT EXISTS idx_vectors_kb_dim ON vectors(kb_id, dim);

CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  kb_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  evidence_json TEXT NOT NULL DEFAULT '[]',
  trace_id TEXT,
  at TEXT NOT NULL,
  latency_ms INTEGER,
  tokens_in INTEGER,
  tokens_out INTEGER,
  failed INTEGER NOT NULL DEFAULT 0,
  -- Stable reason code for an answer produced without the configured model. The UI localizes it;
  -- the raw provider error is kept in traces.error and never shown verbatim.
  degraded_reason TEXT NOT NULL DEFAULT '',
  -- Copyable timing line (connect / first token / total / attempts) for degraded answers.
  llm_diagnostics TEXT NOT NULL DEFAULT '',
  -- Answer-groundedness snapshot (JSON). Empty for rows written before the score existed;
  -- those are recomputed on read and marked as estimates.
  trust_json TEXT NOT NULL DEFAULT '',
  ord INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_messages_session ON messages(session_id);

CREATE TABLE IF NOT EXISTS traces (
  trace_id TEXT PRIMARY KEY,
  at TEXT NOT NULL,
  session_id TEXT NOT NULL DEFAULT '',
  kb_id TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  tokens_in INTEGER NOT NULL DEFAULT 0,
  tokens_out INTEGER NOT NULL DEFAULT 0,
  latency_ms INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'ok',
  chunk_ids TEXT NOT NULL DEFAULT '[]',
  prompt_summary TEXT NOT NULL DEFAULT '',
  result_summary TEXT NOT NULL DEFAULT '',
  error TEXT,
  request_json TEXT NOT NULL DEFAULT '{}',
  response_json TEXT NOT NULL DEFAULT '{}',
  uploaded INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_traces_at ON traces(at);

-- Local-first: a row exists even when the server has no feedback endpoint yet; uploaded
-- stays 0 until a successful send and is reset by every change.
CREATE TABLE IF NOT EXISTS answer_feedback (
  trace_id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL DEFAULT '',
  message_id TEXT NOT NULL DEFAULT '',
  kb_id TEXT NOT NULL DEFAULT '',
  rating TEXT NOT NULL,
  reason TEXT,
  note TEXT,
  model TEXT NOT NULL DEFAULT '',
  degraded INTEGER NOT NULL DEFAULT 0,
  app_version TEXT NOT NULL DEFAULT '',
  at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  uploaded INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_answer_feedback_at ON answer_feedback(updated_at);
CREATE INDEX IF NOT EXISTS idx_answer_feedback_pending ON answer_feedback(uploaded);

CREATE TABLE IF NOT EXISTS outbound (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  kind TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  bytes INTEGER NOT NULL DEFAULT 0,
  detail TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

}  // namespace

// WAL mode is stored in the database file, but the 5000 ms busy timeout and foreign-key
// enforcement last only as long as this connection, so a second connection needs its own call.
// Without foreign_keys=ON SQLite still accepts the ON DELETE CASCADE clauses but ignores them, and
// deleting a document would leave its pages, chunks and vectors behind. SQLite reports a refused
// journal change as a result row and not as an error, so an OK status does not prove that WAL is
// in use.
Status run_schema_pragmas(sqlite::Connection& conn) { return conn.exec(kSchemaPragmas); }

// A second run on a current file finds each name present and changes nothing, so this can run at
// every open. Existence is judged by name alone: a table with fewer columns than the text above
// still counts as present and gives no error. Each index stands after its table, because creating
// one on a table that does not exist fails.
Status run_schema_batch(sqlite::Connection& conn) { return conn.exec(kSchemaBatch); }

}  // namespace tess::store
