/*
 * Runs the start-up statements against a real database in a temporary directory. The tests that
 * change data write settings or rows, call the statements directly, without the setup sequence
 * around them, and read the stored values back with plain queries. Rows a statement must leave
 * alone sit beside those it must change, so a condition that is too wide fails as surely as one
 * that is too narrow. One test looks at a query plan instead of data.
 */
#include "app/startup/store_upkeep.h"

#include <gtest/gtest.h>

#include <map>

#include "app/startup/testing/startup_fixture.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace tess::app {
namespace {

using namespace testing;

// Spelled out in full because the stored text is compared character for character: a changed
// default, even in the order of its rules, has to be repeated here.
constexpr const char* kCurrentRules =
    ".git,node_modules,.venv,venv,__pycache__,dist,build,target,.idea,.vscode,*.tmp,*.pyc,*.pyo,"
    "*.log,*.min.js,*.map,~$*,*.DS_Store";

// GoogleTest builds a new fixture for each test, so no settings or rows carry over from one test
// to the next.
class StoreUpkeepTest : public ::testing::Test {
 protected:
  StoreUpkeepTest() {
    auto conn = store::open_database((dir_.path() / "tessaloom.db").string());
    EXPECT_TRUE(conn.ok());
    conn_.emplace(std::move(conn).value());
  }
  sqlite::Connection& conn() { return *conn_; }
  // Returned as a map so that a comparison does not depend on the order in which the rows come
  // back.
  std::map<std::string, std::string> settings() {
    std::map<std::string, std::string> all;
    auto stmt = conn().prepare("SELECT key, value FROM settings");
    while (*stmt->step()) all[*stmt->text(0)] = *stmt->text(1);
    return all;
  }
  // A failed ASSERT here returns from this helper only; the calling test records the failure and
  // carries on.
  void set(const char* key, const std::string& value) {
    ASSERT_TRUE(store::set_setting(conn(), key, value).ok());
  }
  // The fallback tells a missing key from one stored as an empty string, as gateway_url is by
  // default.
  std::string get(const char* key) { return store::get_setting(conn(), key, "<missing>"); }

  // Declared before the connection, so it is destroyed after it: the database is closed before its
  // directory goes.
  TempDir dir_;
  std::optional<sqlite::Connection> conn_;
};

TEST_F(StoreUpkeepTest, DefaultsFillWhatIsMissingAndNeverOverwrite) {
  ASSERT_TRUE(insert_default_settings(conn()).ok());
  const std::map<std::string, std::string> want = {
      {"embed_provider", "local-onnx"},
      {"embed_url", "http://127.0.0.1:11434/v1"},
      {"embed_model", "multilingual-e5-small-onnx-q"},
      {"embed_dim", "384"},
      {"gateway_url", ""},
      {"trace_consent", "false"},
      {"crash_consent", "false"},
      {"ocr_enabled", "false"},
      {"theme", "light"},
      {"lang", "en"},
      {"storage_path", ""},
  };
  // Comparing the whole map also catches a key too many, including one that opening the database
  // might have added.
  EXPECT_EQ(settings(), want);

  set("lang", "ja");
  // The second run meets both situations at once: lang is present with a value other than the
  // default, theme is absent.
  exec_ok(conn(), "DELETE FROM settings WHERE key='theme'");
  ASSERT_TRUE(insert_default_settings(conn()).ok());
  EXPECT_EQ(get("lang"), "ja");
  EXPECT_EQ(get("theme"), "light");
}

TEST_F(StoreUpkeepTest, EmbeddingMigrationsMoveOnlyTheOutdatedSetups) {
  struct Case {
    const char* name;
    const char* provider;
    const char* url;
    const char* model;
    const char* dim;
    // Expected after migration A and then B.
    const char* want_provider;
    const char* want_url;
    const char* want_model;
    const char* want_dim;
  };
  constexpr const char* kE5 = "multilingual-e5-small-onnx-q";
  constexpr const char* kLocalUrl = "http://127.0.0.1:11434/v1";
  // Near misses expect their input back unchanged. With "/v1/" the address differs from the
  // accepted one by a single slash, so A passes it over, and B does too because the provider is
  // still "http". The bge case keeps its example.test address while 512 becomes 384: B changes the
  // model and the width, not the address.
  const Case cases[] = {
      {"A: http on 127.0.0.1:11435", "http", "http://127.0.0.1:11435/v1", "qwen3-embedding:0.6b",
       "1024", "local-onnx", kLocalUrl, kE5, "384"},
      {"A: openai-compatible on localhost:11434", "openai-compatible", "http://localhost:11434/v1",
       "qwen3-embedding:0.6b", "1024", "local-onnx", kLocalUrl, kE5, "384"},
      {"A: a slash after /v1", "http", "http://127.0.0.1:11434/v1/", "qwen3-embedding:0.6b", "1024",
       "http", "http://127.0.0.1:11434/v1/", "qwen3-embedding:0.6b", "1024"},
      {"A: another letter case", "http", "http://127.0.0.1:11434/v1", "Qwen3-Embedding:0.6b",
       "1024", "http", "http://127.0.0.1:11434/v1", "Qwen3-Embedding:0.6b", "1024"},
      {"A: another port", "http", "http://127.0.0.1:8080/v1", "qwen3-embedding:0.6b", "1024",
       "http", "http://127.0.0.1:8080/v1", "qwen3-embedding:0.6b", "1024"},
      {"B: bge", "local-onnx", "http://example.test/v1", "bge-small-zh-v1.5-onnx-q", "512",
       "local-onnx", "http://example.test/v1", kE5, "384"},
      {"B: MiniLM", "local-onnx", kLocalUrl, "paraphrase-multilingual-MiniLM-L12-v2", "768",
       "local-onnx", kLocalUrl, kE5, "384"},
      {"B: MiniLM quantised", "local-onnx", kLocalUrl,
       "paraphrase-multilingual-MiniLM-L12-v2-onnx-Q", "768", "local-onnx", kLocalUrl, kE5, "384"},
      {"B: not for a remote provider", "http", kLocalUrl, "bge-small-zh-v1.5-onnx-q", "512", "http",
       kLocalUrl, "bge-small-zh-v1.5-onnx-q", "512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("embed_provider", c.provider);
    set("embed_url", c.url);
    set("embed_model", c.model);
    set("embed_dim", c.dim);
    // B works on what A left. After a successful A the model is already the current one, so B must
    // find nothing to change.
    ASSERT_TRUE(migrate_embedding_a(conn()).ok());
    ASSERT_TRUE(migrate_embedding_b(conn()).ok());
    EXPECT_EQ(get("embed_provider"), c.want_provider);
    EXPECT_EQ(get("embed_url"), c.want_url);
    EXPECT_EQ(get("embed_model"), c.want_model);
    EXPECT_EQ(get("embed_dim"), c.want_dim);
  }
}

TEST_F(StoreUpkeepTest, OnlyTheFormerDefaultIgnoreRulesAreReplaced) {
  // kb_extra starts with the entire former default and adds one rule, so matching by prefix
  // instead of equality would overwrite a user's list.
  exec_ok(conn(),
          "INSERT INTO kbs(id, name, created_at, updated_at, ignore_rules) VALUES "
          "('kb_old', 'a', 't', 't', '.git,node_modules,*.tmp,~$*,*.DS_Store'), "
          "('kb_extra', 'b', 't', 't', '.git,node_modules,*.tmp,~$*,*.DS_Store,*.bak'), "
          "('kb_own', 'c', 't', 't', '*.pdf')");
  ASSERT_TRUE(migrate_default_ignore_rules(conn()).ok());
  EXPECT_EQ(query_text(conn(), "SELECT ignore_rules FROM kbs WHERE id='kb_old'"), kCurrentRules);
  EXPECT_EQ(query_text(conn(), "SELECT ignore_rules FROM kbs WHERE id='kb_extra'"),
            ".git,node_modules,*.tmp,~$*,*.DS_Store,*.bak");
  EXPECT_EQ(query_text(conn(), "SELECT ignore_rules FROM kbs WHERE id='kb_own'"), "*.pdf");
}

TEST_F(StoreUpkeepTest, UnfinishedWorkOfThePreviousRunIsMarkedFailed) {
  // Each of the last three messages differs from m_empty in one column: m_reason has a degraded
  // reason, m_text has content, m_user has another role. Each thus tests one condition of the
  // statement by itself.
  exec_ok(conn(),
          "INSERT INTO kbs(id, name, created_at, updated_at) VALUES ('kb', 'k', 't', 't');"
          "INSERT INTO docs(id, kb_id, name, path, doc_type, updated_at, status, progress) VALUES "
          "('d_run', 'kb', 'a', '/a', 'TXT', 't', 'indexing', 40), "
          "('d_done', 'kb', 'b', '/b', 'TXT', 't', 'indexed', 100), "
          "('d_wait', 'kb', 'c', '/c', 'TXT', 't', 'pending', 0);"
          "INSERT INTO sessions(id, title, kb_id, created_at, updated_at) VALUES "
          "('s', 't', 'kb', 't', 't');"
          "INSERT INTO messages(id, session_id, role, content, at, degraded_reason) VALUES "
          "('m_empty', 's', 'assistant', '', 't', ''), "
          "('m_reason', 's', 'assistant', '', 't', 'offline'), "
          "('m_text', 's', 'assistant', 'an answer', 't', ''), "
          "('m_user', 's', 'user', '', 't', '');");
  ASSERT_TRUE(fail_interrupted_documents(conn()).ok());
  ASSERT_TRUE(fail_unfinished_answers(conn()).ok());

  // Progress goes from 40 to 0 and reads as "0.0" because the column holds a real number, which
  // SQLite turns into text with its decimal part.
  EXPECT_EQ(query_text(conn(),
                       "SELECT status || '|' || progress || '|' || error FROM docs "
                       "WHERE id='d_run'"),
            "failed|0.0|interrupted: the previous indexing run did not finish; rebuild the index "
            "to retry");
  // Joining NULL with || gives NULL for the whole expression, so ifnull makes an absent error
  // visible as text.
  EXPECT_EQ(query_text(conn(),
                       "SELECT status || '|' || ifnull(error, 'null') FROM docs "
                       "WHERE id='d_done'"),
            "indexed|null");
  EXPECT_EQ(query_text(conn(), "SELECT status FROM docs WHERE id='d_wait'"), "pending");
  // The inner query sorts by id so that group_concat receives the rows in a fixed order.
  EXPECT_EQ(query_text(conn(),
                       "SELECT group_concat(id || '=' || failed, ' ') FROM "
                       "(SELECT id, failed FROM messages ORDER BY id)"),
            "m_empty=1 m_reason=0 m_text=0 m_user=0");
}

// The step runs on every start, so it must reach the documents left 'indexing' without
// reading every other document of a large library.
TEST_F(StoreUpkeepTest, FindingTheInterruptedDocumentsReadsNoOtherDocument) {
  // EXPLAIN QUERY PLAN describes the update without running it, so ?1 needs no value. The plan is
  // that of the text written here, so this text must stay the same as the statement that
  // fail_interrupted_documents runs.
  auto plan = conn().prepare(
      "EXPLAIN QUERY PLAN UPDATE docs SET status='failed', progress=0, error=?1 "
      "WHERE status='indexing'");
  ASSERT_TRUE(plan.ok());
  // Column 3 holds the readable description of a plan step. Comparing all of them joined means a
  // second step or a full scan fails the test.
  std::string details;
  while (*plan->step()) details += *plan->text(3) + "\n";
  EXPECT_EQ(details, "SEARCH docs USING INDEX idx_docs_indexing (status=?)\n");
}

// The defaults go in first so that ocr_enabled starts as "false" and enable_ocr has to replace an
// existing value.
TEST_F(StoreUpkeepTest, NoticesAndOcrAreWrittenAsTheSequenceAsks) {
  ASSERT_TRUE(insert_default_settings(conn()).ok());
  ASSERT_TRUE(store_recovery_notice(conn(), "first").ok());
  ASSERT_TRUE(store_recovery_notice(conn(), "second").ok());
  EXPECT_EQ(get("db_recovery_notice"), "second");
  ASSERT_TRUE(enable_ocr(conn()).ok());
  EXPECT_EQ(get("ocr_enabled"), "true");
}

}  // namespace
}  // namespace tess::app
