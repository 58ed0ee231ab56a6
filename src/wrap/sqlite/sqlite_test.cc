/*
 * Runs the SQLite wrapper against the real engine and checks typed reads, cached statements,
 * transactions, snapshots and the exact error texts. Tests that need no file take a fresh
 * in-memory database from memory_db, so no table carries over from one test to the next. Those
 * that need a file, or two connections to one, make a uniquely named temporary directory and
 * delete it at the end, after an inner block has closed the connections.
 */
#include "wrap/sqlite/sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/ids.h"
#include "wrap/sqlite/testing/faulty_disk.h"

namespace tess::sqlite {
namespace {

// Uses EXPECT because ASSERT expands to a bare return, which a function returning a value cannot
// contain.
Connection memory_db() {
  auto conn = Connection::open_memory();
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}

TEST(SqliteStatement, BindsAndReadsEveryType) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t(a TEXT, b INTEGER, c REAL, d BLOB, e TEXT)").ok());
  auto insert = db.prepare("INSERT INTO t(a, b, c, d, e) VALUES(?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(insert.ok());
  // The zero in the middle shows that blobs travel by length: handled as a C string, this one
  // would end after 1, 2.
  const uint8_t bytes[] = {1, 2, 0, 3};
  ASSERT_TRUE(insert
                  ->bind_all(std::string("héllo"), int64_t{42}, 2.5, Blob(bytes),
                             std::optional<std::string>())
                  .ok());
  ASSERT_TRUE(insert->run().ok());

  auto select = db.prepare("SELECT a, b, c, d, e FROM t");
  ASSERT_TRUE(select.ok());
  // The outer result says whether the step worked, the bool inside it whether a row is there. The
  // table has one row, so the second step below gives a successful false.
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->text(0), "héllo");
  EXPECT_EQ(*select->int64(1), 42);
  EXPECT_DOUBLE_EQ(*select->real(2), 2.5);
  EXPECT_DOUBLE_EQ(*select->real(1), 42.0);  // an integer reads as a real
  EXPECT_EQ(*select->blob(3), std::vector<uint8_t>({1, 2, 0, 3}));
  // Two layers again: the read succeeds and the optional inside it is empty, so here NULL is an
  // answer and not an error.
  EXPECT_FALSE(select->optional_text(4)->has_value());
  EXPECT_FALSE(select->text(4).ok());  // NULL is not text
  // Column 0 holds text. SQLite's own conversion would turn it into 0, so the error shows that the
  // wrapper checks the column type first.
  EXPECT_FALSE(select->int64(0).ok());
  // Five columns have the indexes 0 to 4, so 9 is out of range.
  EXPECT_FALSE(select->text(9).ok());
  EXPECT_FALSE(*select->step());
}

TEST(SqliteStatement, ReportsTheEngineMessage) {
  Connection db = memory_db();
  // SQLite resolves table names while compiling, so the error comes from prepare, before any step.
  auto bad = db.prepare("SELECT nope FROM missing");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "no such table: missing");
  ASSERT_TRUE(db.exec("CREATE TABLE u(k TEXT PRIMARY KEY)").ok());
  ASSERT_TRUE(db.exec("INSERT INTO u VALUES('x')").ok());
  // The duplicate compiles without trouble; uniqueness is checked only when the row is inserted,
  // so this error comes from run.
  auto dup = db.prepare("INSERT INTO u VALUES('x')");
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(dup->run().error().message(), "UNIQUE constraint failed: u.k");
}

TEST(SqliteConnection, CachedStatementsAreReusedClean) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t(v INTEGER)").ok());
  // The same SQL comes back on each pass, so a cached statement must arrive reset: SQLite refuses
  // to bind to one that is still in the middle of a run.
  for (int i = 0; i < 40; ++i) {
    auto stmt = db.prepare_cached("INSERT INTO t(v) VALUES(?1)");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->bind(1, i).ok());
    ASSERT_TRUE(stmt->run().ok());
  }
  // More distinct statements than the cache holds: older ones are finalized, not leaked.
  for (int i = 0; i < 20; ++i) {
    auto stmt = db.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(stmt.ok());
    // Steps once and drops the handle while the statement is still on its row, so returning it has
    // to cope with an unfinished read.
    ASSERT_TRUE(*stmt->step());
  }
  auto count = db.prepare_cached("SELECT count(*), sum(v) FROM t");
  ASSERT_TRUE(count.ok());
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(*count->int64(0), 40);
  // The values 0 to 39 add up to 39 * 40 / 2 = 780. A stale binding would leave the count at 40
  // but change this sum.
  EXPECT_EQ(*count->int64(1), 780);
}

TEST(SqliteTransaction, RollsBackUnlessCommitted) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t(v INTEGER)").ok());
  {
    // Leaves the block without a commit, so the destructor has to undo the insert. SQLite does not
    // nest BEGIN, so the second begin below also shows that the first transaction really ended.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES(1)").ok());
  }
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES(2)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  auto sum = db.prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(sum.ok());
  ASSERT_TRUE(*sum->step());
  EXPECT_EQ(*sum->text(0), "2");
}

TEST(SqliteStatement, TextReadsRequireWellFormedUtf8) {
  Connection db = memory_db();
  struct Case {
    const char* hex;
    bool valid;
  };
  // Valid sequences of different lengths stand beside broken ones: c3a9 is accepted, while c3
  // alone is the same sequence cut short.
  const Case cases[] = {
      {"", true},         {"61", true},       {"c3a9", true},    {"e282ac", true},
      {"f09f9880", true}, {"f48fbfbf", true}, {"ff", false},     {"c3", false},
      {"c0af", false},    {"e080af", false},  {"eda080", false}, {"f4908080", false},
      {"f09f98", false},  {"6180", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // A cast from blob to text relabels the bytes without checking them, which is how malformed
    // text gets into a column. The alias v is the name that the error message quotes.
    auto stmt = db.prepare(std::string("SELECT CAST(x'") + c.hex + "' AS TEXT) AS v");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    auto text = stmt->text(0);
    EXPECT_EQ(text.ok(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(text.error().message(), "Invalid UTF-8 text at index: 0, name: v");
    }
    // Malformed text is an error here too; it must not pass for NULL by coming back as an empty
    // optional.
    EXPECT_EQ(stmt->optional_text(0).ok(), c.valid);
  }
}

// Trusted reads take the bytes as stored, still only from text columns; blob views are the
// stored bytes.
TEST(SqliteStatement, TrustedTextAndBlobViewsReadTheStoredBytes) {
  Connection db = memory_db();
  auto stmt = db.prepare("SELECT 'héllo', CAST(x'ff61' AS TEXT), x'0102', 7, NULL, x''");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->trusted_text_view(0), "héllo");
  // The literal is split because a hex escape takes in every hex digit that follows: written as
  // one piece, the a would become part of the escape.
  EXPECT_EQ(*stmt->trusted_text_view(1),
            "\xff"
            "a");
  EXPECT_FALSE(stmt->text_view(1).ok());  // the checked read still refuses it
  // In turn a blob, an integer, NULL and an index past the six columns.
  for (int index : {2, 3, 4, 9}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(stmt->trusted_text_view(index).ok());
  }
  Result<Blob> blob = stmt->blob_view(2);
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(std::vector<uint8_t>(blob->begin(), blob->end()), std::vector<uint8_t>({1, 2}));
  // A blob of no bytes is still a value, so the read succeeds with an empty view, while the NULL
  // in column 4 is refused.
  EXPECT_TRUE(stmt->blob_view(5)->empty());
  EXPECT_FALSE(stmt->blob_view(0).ok());
  EXPECT_FALSE(stmt->blob_view(4).ok());
}

TEST(SqliteStatement, CountsParametersByTheirLargestIndex) {
  Connection db = memory_db();
  struct Case {
    const char* sql;
    int want;
  };
  // The largest index counts, not the number of distinct parameters: ?3 alone gives 3, two plain
  // marks take 1 and 2, and ?1 used twice stays 1.
  const Case cases[] = {
      {"SELECT 1", 0}, {"SELECT ?1, ?1", 1}, {"SELECT ?, ?", 2}, {"SELECT ?3", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto stmt = db.prepare(c.sql);
    ASSERT_TRUE(stmt.ok());
    EXPECT_EQ(stmt->parameter_count(), c.want);
  }
}

TEST(SqliteConnection, DroppedModulesAreUnavailable) {
  Connection db = memory_db();
  // Succeeds first to prove that the engine has fts5, so the later failure can only come from
  // dropping the modules.
  ASSERT_TRUE(db.exec("CREATE VIRTUAL TABLE a USING fts5(text)").ok());
  db.drop_virtual_table_modules();
  Status status = db.exec("CREATE VIRTUAL TABLE b USING fts5(text)");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "no such module: fts5");
}

TEST(SqliteConnection, NamesThePrimaryCodeOfTheLastFailure) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tess-sqlite-" + random_uuid_simple());
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "not-a-db";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the engine opens the file.
  std::ofstream(file) << std::string(4096, 'x');
  {
    auto db = Connection::open(file.string());
    ASSERT_TRUE(db.ok());
    EXPECT_FALSE(db->exec("PRAGMA schema_version").ok());
    EXPECT_EQ(db->last_error_code(), kResultNotADatabase);
    EXPECT_EQ(db->last_error(), result_text(kResultNotADatabase));
  }
  Connection mem = memory_db();
  EXPECT_FALSE(mem.exec("SELECT * FROM missing").ok());
  EXPECT_EQ(mem.last_error_code(), 1);  // SQLITE_ERROR
  EXPECT_TRUE(mem.exec("SELECT 1").ok());
  // A success clears the code, so it must be read right after the failing call.
  EXPECT_EQ(mem.last_error_code(), 0);
  std::filesystem::remove_all(dir);
}

// Counts the rows of t on the given connection. A failure gives -1, so it cannot be mistaken for
// an empty table.
int64_t rows(Connection& db) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM t");
  EXPECT_TRUE(stmt.ok() && stmt->step().value_or(false));
  return stmt.ok() ? stmt->int64(0).value_or(-1) : -1;
}

// A transaction that does not commit never reports success: a commit the disk refuses
// returns the engine's words and leaves nothing, and so does one whose pages the engine
// could not write out before the commit (it rolled the whole transaction back then).
TEST(SqliteSavepoint, AnUndonePartLeavesTheRestOfTheTransaction) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t(v INTEGER)").ok());
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES(1)").ok());
  {
    // Goes out of scope without a release, which undoes the insert of 2 but keeps the earlier 1
    // and the transaction itself.
    auto part = Savepoint::begin(db);
    ASSERT_TRUE(part.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES(2)").ok());
  }
  {
    auto part = Savepoint::begin(db);
    ASSERT_TRUE(part.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES(3)").ok());
    // Release folds the insert of 3 into the enclosing transaction; it becomes permanent only with
    // the commit below.
    ASSERT_TRUE(part->release().ok());
  }
  ASSERT_TRUE(tx->commit().ok());
  auto sum = db.prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(sum.ok());
  ASSERT_TRUE(*sum->step());
  EXPECT_EQ(*sum->text(0), "1,3");
}

TEST(SqliteTransaction, ATransactionThatDidNotCommitReportsTheEnginesWords) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tess-sqlite-" + random_uuid_simple());
  std::filesystem::create_directories(dir);
  // Must exist before the connection opens, since a connection keeps the file system that was the
  // default at that moment.
  testing::FaultyDisk disk;
  {
    auto opened = Connection::open((dir / "t.db").string());
    ASSERT_TRUE(opened.ok());
    Connection& db = *opened;
    // With a write-ahead log, a small transaction first writes at its commit. The cache of 4 pages
    // makes a large insert write earlier, in the statement itself. The setup runs before any
    // failure is armed.
    ASSERT_TRUE(
        db.exec("PRAGMA journal_mode=WAL; PRAGMA cache_size=4; CREATE TABLE t(v BLOB)").ok());
    // 1 << 20 bytes is 1 MiB, or 256 pages of 4096 bytes, far beyond the 4 cached ones.
    const std::vector<uint8_t> big(1 << 20, 7);
    const auto insert = [&](size_t bytes) -> Status {
      TESS_ASSIGN_OR_RETURN(Statement stmt, db.prepare("INSERT INTO t(v) VALUES(?1)"));
      TESS_TRY(stmt.bind_all(Blob(big.data(), bytes)));
      return stmt.run();
    };
    struct Case {
      testing::DiskFault fault;
      bool spill;  // the failing write comes from a statement, not from the commit
      std::string message;
    };
    const Case cases[] = {{testing::DiskFault::kFull, false, "database or disk is full"},
                          {testing::DiskFault::kIoError, false, "disk I/O error"},
                          {testing::DiskFault::kIoError, true, "disk I/O error"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message + (c.spill ? " in a statement" : " at the commit"));
      auto tx = Transaction::begin(db);
      ASSERT_TRUE(tx.ok());
      // Ten bytes stay in the cache, so this insert writes nothing to disk and there is work to
      // lose when the failure comes.
      ASSERT_TRUE(insert(10).ok());
      // Armed for one write only, so the first write after this line takes it: the commit's, or
      // the large insert's in the spill case.
      disk.fail_writes(1, c.fault);
      if (c.spill) {
        const Status spilled = insert(big.size());  // more pages than the cache holds
        ASSERT_FALSE(spilled.ok());
        EXPECT_EQ(spilled.error().message(), c.message);
      }
      // After a spill the engine has already rolled back, yet the commit must still fail. Its text
      // is left unchecked in that case, since the disk's message was already given by the insert.
      const Status committed = tx->commit();
      ASSERT_FALSE(committed.ok());
      if (!c.spill) {
        EXPECT_EQ(committed.error().message(), c.message);
      }
      EXPECT_EQ(rows(db), 0);
    }
    // The next transaction is a fresh one.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.ok());
    // No heal is needed: each case used up its single failure, so these writes go through.
    ASSERT_TRUE(insert(40).ok());
    EXPECT_TRUE(tx->commit().ok());
    EXPECT_EQ(rows(db), 1);
  }
  std::filesystem::remove_all(dir);
}

// A read transaction sees the database as it was at its first read, whatever another
// connection commits meanwhile; once it ends, the next read sees the commit.
TEST(SqliteReadTransaction, ReadsOneSnapshot) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tess-sqlite-" + random_uuid_simple());
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "db.sqlite").string();
  {
    auto writer = Connection::open(file);
    auto reader = Connection::open(file);
    ASSERT_TRUE(writer.ok() && reader.ok());
    // The write-ahead log lets the writer commit beside an open reader; with a rollback journal
    // the reader's lock would block that commit.
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(a INTEGER)").ok());
    ASSERT_TRUE(writer->exec("INSERT INTO t VALUES(1)").ok());
    {
      auto read = ReadTransaction::begin(*reader);
      ASSERT_TRUE(read.ok()) << read.error().message();
      // This count is also the first read, which fixes the snapshot. Without it, the count after
      // the second insert could already be 2.
      EXPECT_EQ(rows(*reader), 1);
      ASSERT_TRUE(writer->exec("INSERT INTO t VALUES(2)").ok());  // a writer is not held up
      EXPECT_EQ(rows(*reader), 1);
    }
    EXPECT_EQ(rows(*reader), 2);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tess::sqlite
