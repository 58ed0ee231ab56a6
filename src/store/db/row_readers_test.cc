/*
 * Checks the row readers and row mappings against a real SQLite database, which the fixture opens
 * through open_database in a temporary directory for each test. The database tests insert rows,
 * prepare one of the store's statements, bind its parameters and read it through query_rows or
 * query_value, so the SQL, the column order and the mapping are tested together. Rows that should
 * be dropped or filtered out sit beside good ones, which makes the result size part of the check.
 * The blob decoder and the size text are plain functions and are tested without a database.
 */
#include "store/db/row_readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "records/answer_records.h"
#include "store/db/database.h"
#include "store/db/row_mappings.h"
#include "store/db/testing/db_queries.h"

namespace tess::store {
namespace {

using tess::testing::TempDir;
using ::testing::ElementsAre;
using testing::exec_ok;

// Gives each test its own new database, so tests can rely on tables they did not fill being empty
// and can reuse the same ids.
class RowReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = open_database((dir_ / "tessaloom.db").string());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so db() is not reached while
    // conn_ is empty.
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    conn_.emplace(std::move(conn).value());
  }
  sqlite::Connection& db() { return *conn_; }

  sqlite::Statement prepare(std::string_view sql) {
    auto stmt = db().prepare(sql);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one. The SQL is added to the message to show which statement
    // failed.
    EXPECT_TRUE(stmt.ok()) << stmt.error().message() << "\n" << sql;
    return std::move(stmt).value();
  }

  // Reads `SELECT <expr>` as `Kind`; the value as text, or "error".
  template <typename Kind>
  Result<typename Kind::Value> read_expr(const std::string& expr) {
    // The expression is a bare literal in most cases, with no column affinity to convert it, so
    // its spelling decides the storage class: 7 is INTEGER and '7' is TEXT.
    sqlite::Statement stmt = prepare("SELECT " + expr);
    return query_value<Kind>(stmt);
  }

  // Declared before conn_ because members are destroyed in reverse order: the connection closes
  // before the directory holding its file goes away.
  TempDir dir_;
  std::optional<sqlite::Connection> conn_;
};

// Each row of the table gives one SQL value and tells which kinds must accept it. NULL passes only
// for the two optional kinds, and '7' stays text although it looks like a number. The values
// 4294967295 and 4294967296 lie on either side of the upper limit of Page.
TEST_F(RowReadersTest, ColumnKindsAcceptOnlyTheirStorageClasses) {
  struct Case {
    const char* expr;
    bool text, optional_text, integer, optional_integer, flag, real, page, blob;
  };
  // clang-format off
  const Case cases[] = {
      // expr            text   otext  int    oint   flag   real   page   blob
      {"'abc'",          true,  true,  false, false, false, false, false, false},
      {"NULL",           false, true,  false, true,  false, false, false, false},
      {"7",              false, false, true,  true,  true,  true,  true,  false},
      {"-1",             false, false, true,  true,  true,  true,  false, false},
      {"4294967295",     false, false, true,  true,  true,  true,  true,  false},
      {"4294967296",     false, false, true,  true,  true,  true,  false, false},
      {"2.5",            false, false, false, false, false, true,  false, false},
      {"x'0102'",        false, false, false, false, false, false, false, true},
      {"'7'",            true,  true,  false, false, false, false, false, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the expression in a failure message; without it the eight checks below would look the
    // same for every row.
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(read_expr<column::Text>(c.expr).ok(), c.text);
    EXPECT_EQ(read_expr<column::OptionalText>(c.expr).ok(), c.optional_text);
    EXPECT_EQ(read_expr<column::Integer>(c.expr).ok(), c.integer);
    EXPECT_EQ(read_expr<column::OptionalInteger>(c.expr).ok(), c.optional_integer);
    EXPECT_EQ(read_expr<column::Flag>(c.expr).ok(), c.flag);
    // Real is the one kind here that accepts two storage classes: both 7 and 2.5 pass.
    EXPECT_EQ(read_expr<column::Real>(c.expr).ok(), c.real);
    EXPECT_EQ(read_expr<column::Page>(c.expr).ok(), c.page);
    EXPECT_EQ(read_expr<column::Blob>(c.expr).ok(), c.blob);
  }
}

// Covers the values that come out of a successful read, where the table above checks only whether
// the read succeeds.
TEST_F(RowReadersTest, ColumnKindsConvertValues) {
  EXPECT_EQ(*read_expr<column::Text>("'héllo'"), "héllo");
  EXPECT_EQ(*read_expr<column::OptionalText>("NULL"), std::nullopt);
  EXPECT_EQ(*read_expr<column::OptionalInteger>("NULL"), std::nullopt);
  EXPECT_EQ(*read_expr<column::OptionalInteger>("-9"), std::optional<int64_t>(-9));
  // The largest 64-bit value must come through exactly; a detour through double would round it.
  EXPECT_EQ(*read_expr<column::Integer>("9223372036854775807"), INT64_MAX);
  // Values other than 1 count as true too, including negative ones.
  EXPECT_TRUE(*read_expr<column::Flag>("2"));
  EXPECT_TRUE(*read_expr<column::Flag>("-1"));
  EXPECT_FALSE(*read_expr<column::Flag>("0"));
  EXPECT_DOUBLE_EQ(*read_expr<column::Real>("100"), 100.0);
  EXPECT_EQ(*read_expr<column::Page>("4294967295"), 4294967295u);
  EXPECT_EQ(*read_expr<column::Blob>("x'00ff'"), (std::vector<uint8_t>{0x00, 0xff}));
  // EXISTS yields an ordinary integer, 0 here because the settings table of a new database is
  // empty.
  EXPECT_EQ(*read_expr<column::Integer>("EXISTS(SELECT 1 FROM settings)"), 0);
  // The message carries both the value and the column index, which is 0 because read_expr selects
  // a single column.
  EXPECT_EQ(read_expr<column::Page>("-1").error().message(), "Integer -1 out of range at index 0");
}

// The failures are a missing row, a wrong number of parameters and a column of another kind. One
// statement goes through all of them in turn, so a call that left it in the middle of a run or
// with stale state would disturb the next one.
TEST_F(RowReadersTest, QueryValueReportsItsThreeFailures) {
  sqlite::Statement by_key = prepare("SELECT value FROM settings WHERE key = ?1");
  auto none = query_value<column::Text>(by_key, std::string("missing"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Query returned no rows");

  // Leaving out the argument must be an error; the value bound by the previous call must not be
  // used again.
  auto too_few = query_value<column::Text>(by_key);
  ASSERT_FALSE(too_few.ok());
  EXPECT_EQ(too_few.error().message(),
            "Wrong number of parameters passed to query. Got 0, needed 1");
  auto too_many = query_value<column::Text>(by_key, std::string("a"), std::string("b"));
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().message(),
            "Wrong number of parameters passed to query. Got 2, needed 1");

  exec_ok(db(), "INSERT INTO settings VALUES('k', 'v')");
  // The row now exists, so the call gets past the count check and the step and fails only when it
  // converts the text 'v'.
  auto wrong_kind = query_value<column::Integer>(by_key, std::string("k"));
  ASSERT_FALSE(wrong_kind.ok());
  // Only the start of the message is compared, so the test does not depend on what follows it.
  EXPECT_THAT(wrong_kind.error().message(), ::testing::StartsWith("Invalid column type Text"));
  // The statement was reset after each failure and reads again.
  EXPECT_EQ(*query_value<column::Text>(by_key, std::string("k")), "v");
}

// Uses a statement with a side effect to prove that the count check comes before the step.
// RETURNING 1 makes the insert yield a readable row, so query_value would succeed if it ran the
// statement with ?2 unbound.
TEST_F(RowReadersTest, QueryValueRunsNothingWithTheWrongParameterCount) {
  sqlite::Statement insert = prepare("INSERT INTO settings(key, value) VALUES(?1, ?2) RETURNING 1");
  EXPECT_FALSE(query_value<column::Integer>(insert, std::string("k")).ok());
  sqlite::Statement count = prepare("SELECT COUNT(*) FROM settings");
  // No row was written, so the check happened before execution and not after it.
  EXPECT_EQ(*query_value<column::Integer>(count), 0);
}

TEST_F(RowReadersTest, QueryValueReadsOnlyTheFirstRow) {
  exec_ok(db(), "INSERT INTO settings VALUES('a', '1'), ('b', '2')");
  sqlite::Statement stmt = prepare("SELECT value FROM settings ORDER BY key");
  // Read twice on purpose: without a reset between the calls, the second one would step on to row
  // 'b' and return "2".
  EXPECT_EQ(*query_value<column::Text>(stmt), "1");
  EXPECT_EQ(*query_value<column::Text>(stmt), "1");
}

// COUNT(*) gives a row even when nothing matches, so an absent table reads as 0, not as an error.
// The errors tested here come from statements of the wrong shape.
TEST_F(RowReadersTest, TableExistsQuery) {
  sqlite::Statement present = prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table','view') AND "
      "name='answer_feedback'");
  EXPECT_EQ(*query_table_exists(present), 1);
  sqlite::Statement with_param =
      prepare("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table','view') AND name=?1");
  // query_table_exists passes no values, so the statement's one parameter fails the count check (0
  // given, 1 needed).
  EXPECT_FALSE(query_table_exists(with_param).ok());
  // WHERE 0 is false for every row, and without an aggregate the result is empty.
  sqlite::Statement no_row = prepare("SELECT 1 FROM sqlite_master WHERE 0");
  EXPECT_FALSE(query_table_exists(no_row).ok());
}

// Puts the unreadable row between two good ones, so the test shows both that reading goes on after
// a dropped row and that the remaining rows keep their order.
TEST_F(RowReadersTest, QueryRowsDropsUnreadableRowsInOrder) {
  // The text 'abc' in doc_2's progress cannot be converted to a number, so SQLite keeps it as text
  // whatever the column's declared type, and the Real read fails.
  exec_ok(db(), R"sql(
    INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_1', 'K', 't', 't');
    INSERT INTO docs(id, kb_id, name, path, doc_type, size_bytes, status, progress, error, source, updated_at)
    VALUES ('doc_1', 'kb_1', 'one.pdf', '/one.pdf', 'PDF', 1536, 'indexed', 100, NULL, 'upload', '2025-01-03'),
           ('doc_2', 'kb_1', 'two.md', '/two.md', 'MD', 10, 'failed', 'abc', 'boom', 'folder', '2025-01-02'),
           ('doc_3', 'kb_1', 'three.txt', '/three.txt', 'TXT', 512, 'indexing', 42.5, 'e', 'folder', '2025-01-01');
  )sql");
  sqlite::Statement stmt = prepare(kDocsOfKbSql);
  // query_rows takes no parameters of its own, so they are bound before the call.
  ASSERT_TRUE(stmt.bind_all(std::string("kb_1")).ok());
  auto docs = query_rows(stmt, doc_from_row);
  ASSERT_TRUE(docs.ok()) << docs.error().message();
  ASSERT_EQ(docs->size(), 2u);  // doc_2's progress is text
  // The statement sorts by updated_at descending, which puts doc_1 with the latest date first.
  const Doc& first = (*docs)[0];
  EXPECT_EQ(first.id, "doc_1");
  EXPECT_EQ(first.kb_id, "kb_1");
  EXPECT_EQ(first.name, "one.pdf");
  EXPECT_EQ(first.type, "PDF");
  EXPECT_EQ(first.size_bytes, 1536);
  // Not a stored column: 1536 / 1024 = 1.5.
  EXPECT_EQ(first.size, "1.5 KB");
  EXPECT_EQ(first.status, "indexed");
  EXPECT_DOUBLE_EQ(first.progress, 100.0);
  EXPECT_EQ(first.error, std::nullopt);
  EXPECT_EQ(first.source, "upload");
  EXPECT_EQ(first.path, "/one.pdf");
  EXPECT_EQ(first.updated_at, "2025-01-03");
  // The statement selects no page texts, so the mapping leaves this field empty.
  EXPECT_TRUE(first.paragraphs.empty());
  // doc_3 moves up to index 1 because doc_2 between them was dropped.
  EXPECT_EQ((*docs)[1].id, "doc_3");
  EXPECT_EQ((*docs)[1].error, std::optional<std::string>("e"));
  EXPECT_EQ((*docs)[1].size, "512 B");

  // The statement for all knowledge bases selects the same columns in the same order, so it shares
  // the mapping and drops the same row.
  sqlite::Statement all = prepare(kDocsSql);
  EXPECT_EQ(query_rows(all, doc_from_row)->size(), 2u);
}

// A row that cannot be mapped is skipped, but a step that fails must end the whole read with an
// error. The third value triggers this: abs(-9223372036854775808) has no 64-bit result, and SQLite
// raises an error for it.
TEST_F(RowReadersTest, QueryRowsReportsAFailedStep) {
  exec_ok(db(),
          "CREATE TABLE nums(v INTEGER); INSERT INTO nums VALUES (1), (2), "
          "(-9223372036854775808), (4)");
  // Ordering by rowid fixes the position of the failing value: two rows are read before it, and a
  // reader that merely stopped there would return them as if they were the full list.
  sqlite::Statement stmt = prepare("SELECT abs(v) FROM nums ORDER BY rowid");
  // A lambda can serve as a mapping, since query_rows takes the record type from the Result it
  // returns.
  auto rows = query_rows(stmt, [](const sqlite::Statement& row) { return row.int64(0); });
  ASSERT_FALSE(rows.ok());  // not a silently shortened [1, 2]
  EXPECT_EQ(rows.error().message(), "integer overflow");
  // The statement is usable again afterwards.
  EXPECT_FALSE(query_rows(stmt, [](const sqlite::Statement& row) { return row.int64(0); }).ok());
}

TEST_F(RowReadersTest, VectorRowsDecodeLittleEndianFloats) {
  // The three documents cover the filter: d_ok passes by its status, d_rebuild is still 'indexing'
  // but passes by searchable=1, and d_failed passes by neither. In c1's blob, 0000803f is
  // 0x3f800000 = 1.0, 000000c0 is 0xc0000000 = -2.0, and the last two bytes fill no float.
  exec_ok(db(), R"sql(
    INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_1', 'K', 't', 't');
    INSERT INTO docs(id, kb_id, name, path, doc_type, status, searchable, updated_at) VALUES
      ('d_ok', 'kb_1', 'a', '/a', 'TXT', 'indexed', 0, 't'),
      ('d_rebuild', 'kb_1', 'b', '/b', 'TXT', 'indexing', 1, 't'),
      ('d_failed', 'kb_1', 'c', '/c', 'TXT', 'failed', 0, 't');
    INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) VALUES
      ('c1', 'd_ok', 'kb_1', 1, 0, 't', 1, 't'), ('c2', 'd_rebuild', 'kb_1', 1, 0, 't', 1, 't'),
      ('c3', 'd_failed', 'kb_1', 1, 0, 't', 1, 't'), ('c4', 'd_ok', 'kb_1', 1, 1, 't', 1, 't');
    INSERT INTO vectors(chunk_id, kb_id, dim, vec) VALUES
      ('c1', 'kb_1', 2, x'0000803f000000c0ffff'), ('c2', 'kb_1', 0, x''),
      ('c3', 'kb_1', 1, x'0000803f'), ('c4', 'kb_1', 1, 'not a blob');
  )sql");
  sqlite::Statement stmt = prepare(kVectorRowsSql);
  ASSERT_TRUE(stmt.bind_all(std::string("kb_1")).ok());
  auto rows = query_rows(stmt, vector_row_from_row);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);  // c3's document is not searchable, c4's vec is text
  // The statement has no ORDER BY, so the rows are sorted here before they are checked by index.
  std::sort(rows->begin(), rows->end(),
            [](const VectorRow& a, const VectorRow& b) { return a.chunk_id < b.chunk_id; });
  EXPECT_EQ((*rows)[0].chunk_id, "c1");
  EXPECT_THAT((*rows)[0].vector, ElementsAre(1.0f, -2.0f));  // 10 bytes: 2 floats
  EXPECT_EQ((*rows)[1].chunk_id, "c2");
  // An empty blob is kept as an empty vector; only c4, whose value is not a blob at all, fails the
  // mapping.
  EXPECT_TRUE((*rows)[1].vector.empty());
}

// The 11 bytes hold two whole groups and three left over. The second group, 00 00 c0 7f, is
// 0x7fc00000, a NaN, and shows that the decoder passes on values that are not finite.
TEST(VectorFromBlob, CutsIntoFourByteGroups) {
  const std::vector<uint8_t> bytes = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00,
                                      0xc0, 0x7f, 0x01, 0x02, 0x03};
  const std::vector<float> values = vector_from_blob(bytes);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], 1.0f);
  // NaN compares unequal to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(values[1]));
  EXPECT_TRUE(vector_from_blob({}).empty());
  EXPECT_TRUE(vector_from_blob(std::vector<uint8_t>{1, 2, 3}).empty());
}

TEST(DocSizeText, FormatsBytesKilobytesAndMegabytes) {
  struct Case {
    int64_t bytes;
    const char* want;
  };
  // The cases sit on the unit limits and on rounding: 1075 / 1024 is about 1.0498 and prints 1.0,
  // while 1126 / 1024 is about 1.0996 and prints 1.1. 1048575 is one byte short of the MB branch,
  // so it rounds up to 1024.0 within KB. INT64_MAX becomes 2^63 as a double, and 2^63 / 2^20 =
  // 2^43 = 8796093022208.
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1075, "1.0 KB"},
      {1126, "1.1 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {5347737, "5.1 MB"},
      {-5, "-5 B"},
      {-2048, "-2048 B"},
      {INT64_MAX, "8796093022208.0 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(doc_size_text(c.bytes), c.want);
  }
}

// The page 4294967297 is 2^32 + 1 and keeps only the 1, while the page 'x' is not an integer and
// loses its row.
TEST_F(RowReadersTest, PagesKeepTheLow32Bits) {
  exec_ok(db(), R"sql(
    INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_1', 'K', 't', 't');
    INSERT INTO docs(id, kb_id, name, path, doc_type, updated_at) VALUES('d', 'kb_1', 'a', '/a', 'TXT', 't');
    INSERT INTO pages(doc_id, page, ord, text) VALUES ('d', 7, 1, 'seven'), ('d', 4294967297, 2, 'wrapped'),
      ('d', 3, 0, 'three'), ('d', 'x', 3, 'dropped');
  )sql");
  sqlite::Statement stmt = prepare(kPagesSql);
  ASSERT_TRUE(stmt.bind_all(std::string("d")).ok());
  auto pages = query_rows(stmt, page_from_row);
  ASSERT_TRUE(pages.ok());
  ASSERT_EQ(pages->size(), 3u);
  // Page 3 was inserted third but has ord 0; the order comes from ord, not from the page number or
  // the insertion.
  EXPECT_EQ((*pages)[0].page, 3u);
  EXPECT_EQ((*pages)[0].text, "three");
  EXPECT_EQ((*pages)[1].page, 7u);
  EXPECT_EQ((*pages)[2].page, 1u);
}

// Of four requested ids only c1 comes back, and the others are lost at different points: the
// mapping fails on c2's page -1, the WHERE clause rejects c3's failed document, and c-missing
// matches no chunk.
TEST_F(RowReadersTest, HitChunkRowsDropNegativePagesAndUnsearchableDocs) {
  exec_ok(db(), R"sql(
    INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_1', 'K', 't', 't');
    INSERT INTO docs(id, kb_id, name, path, doc_type, status, updated_at) VALUES
      ('d1', 'kb_1', 'one.md', '/1', 'MD', 'indexed', 't'), ('d2', 'kb_1', 'two.md', '/2', 'MD', 'failed', 't');
    INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) VALUES
      ('c1', 'd1', 'kb_1', 2, 5, 'first', 1, 't'), ('c2', 'd1', 'kb_1', -1, 6, 'negative', 1, 't'),
      ('c3', 'd2', 'kb_1', 1, 0, 'failed doc', 1, 't');
  )sql");
  const std::vector<std::string> ids = {"c1", "c2", "c3", "c-missing"};
  // Compares the whole text, so a change to the column order, on which hit_chunk_from_row depends,
  // fails here as well.
  EXPECT_EQ(hit_chunk_rows_sql(2),
            "SELECT c.id, c.doc_id, c.kb_id, c.page, c.ord, c.text, d.name FROM chunks c\n"
            "JOIN docs d ON d.id=c.doc_id WHERE c.id IN (?,?)\n"
            "AND (d.status='indexed' OR d.searchable=1)");
  // The placeholder count is taken from the list that is bound next, which keeps the two equal.
  sqlite::Statement stmt = prepare(hit_chunk_rows_sql(ids.size()));
  ASSERT_TRUE(bind_param_list(stmt, ids).ok());
  auto rows = query_rows(stmt, hit_chunk_from_row);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const HitChunkRow& hit = (*rows)[0];
  EXPECT_EQ(hit.chunk_id, "c1");
  EXPECT_EQ(hit.doc_id, "d1");
  EXPECT_EQ(hit.kb_id, "kb_1");
  EXPECT_EQ(hit.page, 2u);
  EXPECT_EQ(hit.ord, 5);
  EXPECT_EQ(hit.text, "first");
  EXPECT_EQ(hit.doc_name, "one.md");

  // Four ids for three placeholders must be refused; dropping the last id would hide a hit without
  // notice.
  sqlite::Statement short_list = prepare(hit_chunk_rows_sql(3));
  EXPECT_EQ(bind_param_list(short_list, ids).error().message(),
            "Wrong number of parameters passed to query. Got 4, needed 3");
}

// Each row leaves a different optional column NULL, so null and text are both checked for "reason"
// and "note".
TEST_F(RowReadersTest, FeedbackRowsBecomeObjects) {
  exec_ok(db(), R"sql(
    INSERT INTO answer_feedback(trace_id, session_id, message_id, kb_id, rating, reason, note,
      model, degraded, app_version, at, updated_at, uploaded) VALUES
      ('tr_1', 'ses_1', 'm_1', 'kb_1', 'down', NULL, 'wrong page', 'gpt', 2, '0.1.0', 't1', 't2', 0),
      ('tr_2', 'ses_1', 'm_2', 'kb_1', 'up', 'helpful', NULL, 'gpt', 0, '0.1.0', 't1', 't3', 1);
  )sql");
  sqlite::Statement stmt = prepare(kFeedbackRowsSql);
  auto rows = query_rows(stmt, feedback_from_row);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  // tr_2 comes first because its updated_at 't3' is later than 't2'. The expected text has its
  // keys in alphabetical order, not in the order in which the mapping sets them.
  EXPECT_EQ((*rows)[0].dump(),
            R"({"at":"t1","degraded":false,"kbId":"kb_1","messageId":"m_2","model":"gpt",)"
            R"("note":null,"rating":"up","reason":"helpful","sessionId":"ses_1","traceId":"tr_2",)"
            R"("updatedAt":"t3","uploaded":true,"version":"0.1.0"})");
  EXPECT_EQ((*rows)[1]["degraded"], true);  // 2 is not 0
  EXPECT_TRUE((*rows)[1]["reason"].is_null());
  EXPECT_EQ((*rows)[1]["note"], "wrong page");
}

// Runs the three global search statements on one data set in which a session title, a chunk text
// and a document name all contain the word, so each must give exactly one hit.
TEST_F(RowReadersTest, GlobalSearchHitObjects) {
  exec_ok(db(), R"sql(
    INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_1', 'K', 't', 't');
    INSERT INTO docs(id, kb_id, name, path, doc_type, updated_at) VALUES('d1', 'kb_1', 'Report.pdf', '/r', 'PDF', 't');
    INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) VALUES
      ('c1', 'd1', 'kb_1', -3, 0, 'Quarterly report text', 3, 't');
    INSERT INTO sessions(id, title, kb_id, created_at, updated_at) VALUES('ses_1', 'About the report', 'kb_1', 't', 't');
  )sql");
  struct Case {
    std::string_view sql;
    // The three mappings have the same signature, so a plain function pointer can hold any of
    // them.
    Result<Json> (*map)(const sqlite::Statement&);
    const char* want;
  };
  const Case cases[] = {
      {kSessionHitsSql, session_hit_from_row,
       R"({"id":"ses_1","kbId":"kb_1","title":"About the report"})"},
      {kChunkHitsSql, chunk_hit_from_row,
       R"({"docId":"d1","id":"c1","kbId":"kb_1","page":-3,"text":"Quarterly report text"})"},
      {kDocHitsSql, doc_hit_from_row, R"({"id":"d1","kbId":"kb_1","name":"Report.pdf"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    sqlite::Statement stmt = prepare(c.sql);
    // The pattern is in lower case and brings its own wildcards; the statements lower-case the
    // column, so "Report.pdf" matches.
    ASSERT_TRUE(stmt.bind_all(std::string("%report%")).ok());
    auto rows = query_rows(stmt, c.map);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    // The chunk's page -3 appears unchanged, since this mapping applies no range check.
    EXPECT_EQ((*rows)[0].dump(), c.want);
  }
}

// Checks the short list statements on shared data whose rows are inserted out of order, so that a
// missing ORDER BY or WHERE condition would show.
TEST_F(RowReadersTest, SmallListQueries) {
  exec_ok(db(), R"sql(
    INSERT INTO kbs(id, name, created_at, updated_at, watching, mounted_path, ignore_rules) VALUES
      ('kb_w', 'W', 't', 't', 1, '/mnt/w', '.git'), ('kb_nomount', 'N', 't', 't', 1, NULL, '.git'),
      ('kb_off', 'O', 't', 't', 0, '/mnt/o', '.git');
    INSERT INTO docs(id, kb_id, name, path, doc_type, status, updated_at) VALUES
      ('d2', 'kb_w', 'zeta.md', '/z', 'MD', 'indexed', 't'), ('d1', 'kb_w', 'alpha.md', '/a', 'MD', 'indexed', 't'),
      ('d3', 'kb_w', 'broken.md', '/b', 'MD', 'failed', 't');
    INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) VALUES
      ('c2', 'd1', 'kb_w', 1, 1, 'second', 1, 't'), ('c1', 'd1', 'kb_w', 1, 0, 'first', 1, 't'),
      ('c3', 'd3', 'kb_w', 1, 0, 'not indexed', 1, 't');
    INSERT INTO sessions(id, title, kb_id, created_at, updated_at, archived) VALUES
      ('ses_old', 'Old', 'kb_w', '2025-01-01', 't', 0), ('ses_new', 'New', 'kb_gone', '2025-02-01', 't', 3);
  )sql");
  const std::string kb = "kb_w";

  sqlite::Statement watched = prepare(kWatchedKbsSql);
  auto kbs = query_rows(watched, watched_kb_from_row);
  ASSERT_TRUE(kbs.ok());
  // kb_nomount has no path and kb_off is not watched, so only kb_w passes both conditions.
  ASSERT_EQ(kbs->size(), 1u);
  EXPECT_EQ((*kbs)[0].id, "kb_w");
  EXPECT_EQ((*kbs)[0].mounted_path, "/mnt/w");
  EXPECT_EQ((*kbs)[0].ignore_rules, ".git");

  sqlite::Statement names = prepare(kIndexedDocNamesSql);
  ASSERT_TRUE(names.bind_all(kb).ok());
  // zeta.md was inserted first, so this order comes from the sort by name; broken.md is left out
  // because its status is 'failed'.
  EXPECT_THAT(*query_rows(names, text_from_row), ElementsAre("alpha.md", "zeta.md"));

  sqlite::Statement failed = prepare(kFailedDocIdsSql);
  ASSERT_TRUE(failed.bind_all(kb).ok());
  EXPECT_THAT(*query_rows(failed, text_from_row), ElementsAre("d3"));

  sqlite::Statement paths = prepare(kDocPathsSql);
  ASSERT_TRUE(paths.bind_all(kb).ok());
  // This statement does not filter by status, so the failed document counts too. Only the size is
  // checked because the statement sets no order.
  EXPECT_EQ(query_rows(paths, text_from_row)->size(), 3u);

  sqlite::Statement statuses = prepare(kDocIdStatusSql);
  ASSERT_TRUE(statuses.bind_all(kb).ok());
  auto id_status = query_rows(statuses, doc_id_status_from_row);
  ASSERT_TRUE(id_status.ok());
  ASSERT_EQ(id_status->size(), 3u);
  // The rows have no fixed order either, so the expected status is chosen by id, not by position.
  for (const DocIdStatus& row : *id_status) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(row.status, row.id == "d3" ? "failed" : "indexed");
  }

  sqlite::Statement texts = prepare(kNamedChunkTextsSql);
  ASSERT_TRUE(texts.bind_all(kb).ok());
  auto named = query_rows(texts, named_chunk_text_from_row);
  ASSERT_TRUE(named.ok());
  // c3 is missing because its document failed, and c1 comes before c2 because the sort uses ord
  // within a document.
  ASSERT_EQ(named->size(), 2u);
  EXPECT_EQ((*named)[0].doc_name, "alpha.md");
  EXPECT_EQ((*named)[0].text, "first");
  EXPECT_EQ((*named)[1].text, "second");

  sqlite::Statement sessions = prepare(kSessionsSql);
  auto listed = query_rows(sessions, session_from_row);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  // The later created_at comes first.
  EXPECT_EQ((*listed)[0].id, "ses_new");
  EXPECT_EQ((*listed)[0].title, "New");
  // No such knowledge base was inserted; the statement reads sessions without a join, so the
  // session is still listed.
  EXPECT_EQ((*listed)[0].kb_id, "kb_gone");
  EXPECT_EQ((*listed)[0].created_at, "2025-02-01");
  // Stored as 3, which Flag reads as true.
  EXPECT_TRUE((*listed)[0].archived);
  EXPECT_TRUE((*listed)[0].messages.empty());
  EXPECT_FALSE((*listed)[1].archived);
}

}  // namespace
}  // namespace tess::store
