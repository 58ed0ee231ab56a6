/*
 * Holds the default settings and the small SQL statements that bring an existing database up to
 * date at start-up. Each public function takes the connection, runs one statement and returns its
 * status, so a caller can run them as separate steps; insert_default_settings is the exception and
 * loops over the table. The helpers prepare, bind and run in that order and pass on the first
 * error. The WHERE clauses pick out just the rows still in the old form, so running a step again
 * does no harm. The defaults must go in before the steps that update settings.
 */
#include "app/startup/store_upkeep.h"

#include <array>
#include <utility>

#include "indexing/embed_config.h"
#include "library/core/ignore_rules.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::app {

// Values are stored as text whatever they mean, so the dimension is "384" and the switches are
// "true" or "false". The array size is fixed: change it together with the entries.
const std::array<std::pair<std::string_view, std::string_view>, 11> kDefaultSettings = {{
    {"embed_provider", indexing::kDefaultEmbedProvider},
    {"embed_url", indexing::kDefaultEmbedUrl},
    {"embed_model", indexing::kDefaultEmbedModel},
    {"embed_dim", "384"},
    {"gateway_url", ""},
    {"trace_consent", "false"},
    {"crash_consent", "false"},
    {"ocr_enabled", "false"},
    {"theme", "light"},
    {"lang", "en"},
    {"storage_path", ""},
}};

namespace {

// The settings conditions are subqueries without correlation, so SQLite evaluates them
// once, before the first row changes: all keys of one migration change together or none.
constexpr std::string_view kMigrationA = R"sql(
UPDATE settings SET value = CASE key
    WHEN 'embed_provider' THEN 'local-onnx'
    WHEN 'embed_url' THEN 'http://127.0.0.1:11434/v1'
    WHEN 'embed_model' THEN ?1
    ELSE ?2 END
WHERE key IN ('embed_provider', 'embed_url', 'embed_model', 'embed_dim')
  AND (SELECT value FROM settings WHERE key = 'embed_provider') IN ('openai-compatible', 'http')
  AND (SELECT value FROM settings WHERE key = 'embed_model') = 'qwen3-embedding:0.6b'
  AND (SELECT value FROM settings WHERE key = 'embed_url') IN (
      'http://127.0.0.1:11435/v1', 'http://127.0.0.1:11434/v1',
      'http://localhost:11435/v1', 'http://localhost:11434/v1'))sql";

// Example: 'local-onnx' with 'bge-small-zh-v1.5-onnx-q' gets the model ?1 and the dimension ?2.
// With another provider, or with no provider row, where the subquery gives NULL, nothing changes.
constexpr std::string_view kMigrationB = R"sql(
UPDATE settings SET value = CASE key WHEN 'embed_model' THEN ?1 ELSE ?2 END
WHERE key IN ('embed_model', 'embed_dim')
  AND (SELECT value FROM settings WHERE key = 'embed_provider') = 'local-onnx'
  AND (SELECT value FROM settings WHERE key = 'embed_model') IN (
      'paraphrase-multilingual-MiniLM-L12-v2-onnx-Q', 'paraphrase-multilingual-MiniLM-L12-v2',
      'bge-small-zh-v1.5-onnx-q'))sql";

// Takes the result of the prepare call, so a statement that failed to compile returns its error
// before anything is bound. The arguments fill ?1, ?2 and so on in order.
template <typename... Args>
Status bind_and_run(Result<sqlite::Statement> prepared, const Args&... args) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, std::move(prepared));
  TESS_TRY(stmt.bind_all(args...));
  return stmt.run();
}

template <typename... Args>
Status run(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  return bind_and_run(conn.prepare(sql), args...);
}

Status migrate_embedding(sqlite::Connection& conn, std::string_view sql) {
  return run(conn, sql, indexing::kDefaultEmbedModel, std::string_view("384"));
}

}  // namespace

// OR IGNORE leaves an existing row alone, so a value the user chose is kept on every later start.
Status insert_default_setting(sqlite::Connection& conn, std::string_view key,
                              std::string_view value) {
  // One statement each, parsed once for all of them.
  return bind_and_run(
      conn.prepare_cached("INSERT OR IGNORE INTO settings(key, value) VALUES(?1, ?2)"), key, value);
}

Status insert_default_settings(sqlite::Connection& conn) {
  Status first;
  for (const auto& [key, value] : kDefaultSettings) {
    Status s = insert_default_setting(conn, key, value);
    // Goes on after a failure, so one bad key does not block the rest; the first error is the one
    // returned.
    if (!s.ok() && first.ok()) first = std::move(s);
  }
  return first;
}

// Replaces the row, so a newer notice takes the place of an older one.
Status store_recovery_notice(sqlite::Connection& conn, std::string_view notice) {
  return run(conn, "INSERT OR REPLACE INTO settings(key, value) VALUES('db_recovery_notice', ?1)",
             notice);
}

Status migrate_embedding_a(sqlite::Connection& conn) {
  return migrate_embedding(conn, kMigrationA);
}

Status migrate_embedding_b(sqlite::Connection& conn) {
  return migrate_embedding(conn, kMigrationB);
}

// Compares the whole text: a list that was edited by even one character counts as the user's own
// and is left alone.
Status migrate_default_ignore_rules(sqlite::Connection& conn) {
  return run(conn, "UPDATE kbs SET ignore_rules=?1 WHERE ignore_rules=?2",
             library::DEFAULT_IGNORE_RULES, kFormerDefaultIgnoreRules);
}

Status fail_interrupted_documents(sqlite::Connection& conn) {
  return run(conn, "UPDATE docs SET status='failed', progress=0, error=?1 WHERE status='indexing'",
             kInterruptedIndexingError);
}

// An empty answer with a degraded_reason is left as it is. NULL is tested apart because comparing
// it with '' is not true in SQL.
Status fail_unfinished_answers(sqlite::Connection& conn) {
  return conn.exec(
      "UPDATE messages SET failed=1 WHERE role='assistant' AND content='' AND failed=0 "
      "AND (degraded_reason IS NULL OR degraded_reason='')");
}

// Changes an existing row and inserts none, so the default must already be in the table.
Status enable_ocr(sqlite::Connection& conn) {
  return conn.exec("UPDATE settings SET value='true' WHERE key='ocr_enabled'");
}

}  // namespace tess::app
