/*
 * Runs the database step on temporary data roots and checks its outcomes: a new database, a file
 * moved aside with a notice, and a fatal end that leaves the file where it was. The fixture's
 * paths lie in one TempDir made anew for each test, so files planted by a test are what the step
 * finds. Fatal cases capture standard error because the step also prints its text there.
 */
#include "app/startup/database_step.h"

#include <gtest/gtest.h>

#include "app/startup/testing/startup_fixture.h"
#include "store/db/database.h"

namespace tess::app {
namespace {

using namespace testing;

constexpr std::string_view kHint =
    "\n请确认磁盘可写且文件未被其他程序占用。也可以手动把该文件改名后重新启动，应用会创建空库。";

class DatabaseStepTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  fs::path db() const { return root() / "tessaloom.db"; }
  fs::path file(const char* name) const { return root() / name; }
  // Builds the expected fatal text from the test's own copy of the wording instead of calling
  // fatal_database_text, so a change there shows up as a failure.
  std::string full_text(const std::string& message) const {
    return message + "\n\n数据库位置：" + db().string() + std::string(kHint);
  }
  void make_sound_db() { ASSERT_TRUE(store::open_database(db().string()).ok()); }
  // The one backup the step made.
  fs::path only_backup() const {
    // A wrong count is recorded without ending the test, as this method has to return a value;
    // with no backup the empty path avoids indexing an empty vector.
    const std::vector<fs::path> backups = corrupt_backups(root());
    EXPECT_EQ(backups.size(), 1u);
    return backups.empty() ? fs::path() : backups[0];
  }
  // Counting the rows of kbs needs the table to exist, so this asks for the schema as well as for
  // emptiness.
  static bool empty_database(sqlite::Connection& conn) {
    return query_text(conn, "SELECT COUNT(*) FROM kbs") == "0";
  }

  TempDir dir_;
};

TEST_F(DatabaseStepTest, CreatesAMissingDatabaseWithoutANotice) {
  Result<OpenedDatabase> opened = open_app_database(root());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened->recovery_notice, std::nullopt);
  EXPECT_TRUE(fs::exists(db()));
  EXPECT_FALSE(fs::exists(file(kStartupErrorFile)));
}

TEST_F(DatabaseStepTest, AFileThatIsNoDatabaseIsMovedAsideWithItsCompanions) {
  // The x bytes lack SQLite's header and "wal bytes" lacks the log's magic number, so
  // header_rules_out_database answers true and the file is moved without an open. That is what
  // preserves both companions for the comparison below.
  write_file(db(), std::string(8192, 'x'));
  write_file(root() / "tessaloom.db-wal", "wal bytes");
  write_file(root() / "tessaloom.db-shm", "shm bytes");
  Result<OpenedDatabase> opened = open_app_database(root());
  ASSERT_TRUE(opened.ok()) << opened.error().message();

  const fs::path backup = only_backup();
  EXPECT_EQ(read_file(backup), std::string(8192, 'x'));
  EXPECT_EQ(read_file(backup.string() + "-wal"), "wal bytes");
  EXPECT_EQ(read_file(backup.string() + "-shm"), "shm bytes");
  EXPECT_EQ(opened->recovery_notice,
            "本地数据库无法打开（file is not a database），原文件已备份到 " + backup.string() +
                "，并已重建空库。");
  EXPECT_TRUE(empty_database(opened->conn));
}

TEST_F(DatabaseStepTest, TheMarkerOfAFailedCheckMovesEvenASoundFileAside) {
  make_sound_db();
  // The file itself would open without trouble; the marker alone sends the step to the backup, and
  // its text becomes the detail in the notice.
  write_file(file(kIntegrityFailedFile), "row 7 missing from index idx_docs_kb");
  write_file(file(kIntegrityOkFile), "1:2");
  Result<OpenedDatabase> opened = open_app_database(root());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  const fs::path backup = only_backup();
  EXPECT_EQ(opened->recovery_notice,
            "本地数据库未通过完整性检查（row 7 missing from index idx_docs_kb），原文件已备份到 " +
                backup.string() + "，并已重建空库。");
  EXPECT_FALSE(fs::exists(file(kIntegrityFailedFile)));
  // The pass record described the file that has now moved away, so it goes together with the
  // marker.
  EXPECT_FALSE(fs::exists(file(kIntegrityOkFile)));
}

TEST_F(DatabaseStepTest, AnUnreadableMarkerGivesEmptyParentheses) {
  make_sound_db();
  // A folder in the marker's place exists but cannot be read as a file, so the detail falls back
  // to an empty string while the recovery still takes place.
  fs::create_directories(file(kIntegrityFailedFile));
  Result<OpenedDatabase> opened = open_app_database(root());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened->recovery_notice, "本地数据库未通过完整性检查（），原文件已备份到 " +
                                         only_backup().string() + "，并已重建空库。");
}

TEST_F(DatabaseStepTest, ALockedDatabaseIsFatalAndStaysUntouched) {
  {
    sqlite::Connection setup = open_raw(db());
    exec_ok(setup, "CREATE TABLE kept(a); INSERT INTO kept VALUES('mine');");
  }
  const std::string bytes = read_file(db());
  sqlite::Connection holder = open_raw(db());  // rollback journal: the lock keeps readers out
  // The exclusive lock fails the step's open and then the quick check in database_is_damaged as
  // well. A lock error is not damage, so the step ends without calling the backup.
  exec_ok(holder, "BEGIN EXCLUSIVE");

  ::testing::internal::CaptureStderr();
  Result<OpenedDatabase> opened = open_app_database(root());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened.ok());
  const std::string want =
      full_text("无法打开本地数据库 " + db().string() + "：database is locked");
  EXPECT_EQ(opened.error().message(), want);
  EXPECT_EQ(err, "startup: " + want + "\n");
  EXPECT_EQ(read_file(file(kStartupErrorFile)), want);
  exec_ok(holder, "ROLLBACK");
  EXPECT_EQ(read_file(db()), bytes);
  EXPECT_TRUE(corrupt_backups(root()).empty());
}

TEST_F(DatabaseStepTest, ADatabaseThatCannotBeCreatedIsFatal) {
  // The step tests existence through the link and finds nothing, so it takes the creating branch;
  // SQLite then fails because the target's folder does not exist.
  fs::create_symlink(root() / "missing-folder" / "x.db", db());  // no metadata: "missing"
  write_file(file(kStartupErrorFile), "stale text of an earlier start");
  ::testing::internal::CaptureStderr();
  Result<OpenedDatabase> opened = open_app_database(root());
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened.ok());
  const std::string want =
      full_text("无法创建本地数据库 " + db().string() + "：unable to open database file");
  EXPECT_EQ(opened.error().message(), want);
  EXPECT_EQ(read_file(file(kStartupErrorFile)), want);
}

TEST_F(DatabaseStepTest, AFailedBackupKeepsTheMarkerForTheNextStart) {
  make_sound_db();
  write_file(file(kIntegrityFailedFile), "page 9 is never used");
  const BackupRoutine refuse = [](const fs::path&) -> Result<fs::path> {
    return Error::coded("backup_failed", "Device or resource busy");
  };
  ::testing::internal::CaptureStderr();
  Result<OpenedDatabase> opened = open_app_database(root(), refuse);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened.ok());
  // The coded error reads as code, colon, message, and the step puts that unchanged in front of
  // the location and the hint.
  EXPECT_EQ(opened.error().message(), full_text("backup_failed: Device or resource busy"));
  EXPECT_EQ(read_file(file(kIntegrityFailedFile)), "page 9 is never used");
  EXPECT_TRUE(fs::exists(db()));
}

TEST_F(DatabaseStepTest, TheHeaderRulesOutOnlyWhatSqliteCannotRead) {
  struct Case {
    const char* name;
    std::string main;
    std::optional<std::string> wal;
    bool want;
  };
  // The explicit length of 16 keeps the header's closing zero byte, which a plain C string would
  // drop.
  const std::string magic("SQLite format 3\0", 16);
  // False means the step must still try to open the file. An empty file can become a new database,
  // and a log with the right magic number might supply the first page, so garbage beside one is
  // not ruled out. "abc" is shorter than 16 bytes and cannot equal the header.
  const Case cases[] = {
      {"empty file", "", std::nullopt, false},
      {"database header", magic + std::string(84, 'x'), std::nullopt, false},
      {"garbage", std::string(100, 'x'), std::nullopt, true},
      {"shorter than a header", "abc", std::nullopt, true},
      {"garbage with a garbage log", std::string(100, 'x'), "not a log", true},
      {"garbage with a log", std::string(100, 'x'), std::string("\x37\x7f\x06\x82", 4) + "...",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(db(), c.main);
    // Each case starts without a log, since one left by the case before could change the answer.
    fs::remove(root() / "tessaloom.db-wal");
    if (c.wal) write_file(root() / "tessaloom.db-wal", *c.wal);
    EXPECT_EQ(header_rules_out_database(db()), c.want);
  }
}

TEST_F(DatabaseStepTest, OnlyDamageCountsAsDamage) {
  make_sound_db();
  EXPECT_FALSE(database_is_damaged(db()));
  orphan_index_pages(db());
  EXPECT_TRUE(database_is_damaged(db()));
  // A file that opens is never moved for damage its open did not meet.
  Result<OpenedDatabase> opened = open_app_database(root());
  // open_app_database asks database_is_damaged only after a failed open, so the damage just
  // confirmed goes unmentioned here.
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened->recovery_notice, std::nullopt);

  write_file(root() / "other.db", std::string(4096, 'z'));
  EXPECT_TRUE(database_is_damaged(root() / "other.db"));
  fs::create_directories(root() / "folder.db");
  // A folder gives a cannot-open error rather than "corrupt" or "not a database", so it does not
  // count as damage.
  EXPECT_FALSE(database_is_damaged(root() / "folder.db"));
}

}  // namespace
}  // namespace tess::app
