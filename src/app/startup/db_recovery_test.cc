/*
 * Checks the fingerprint text against files with chosen times, and the backup move against real
 * files in a temporary folder. Times are set to the nanosecond so that the expected numbers can be
 * written out, and moves are judged by the contents found under the new names.
 */
#include "app/startup/db_recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "app/startup/testing/startup_fixture.h"

namespace tess::app {
namespace {

using namespace testing;

void set_mtime(const fs::path& path, time_t sec, long nsec) {
  // The first entry is the access time, the second the modification time; only the latter enters
  // the fingerprint.
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(DbFingerprint, IsTheLengthAndTheNanosecondsSince1970) {
  TempDir dir;
  const fs::path db = dir.path() / "tessaloom.db";
  write_file(db, "");
  // The time is set after the write, which would otherwise replace it with the current one.
  set_mtime(db, 0, 42);
  EXPECT_EQ(db_fingerprint(db), "0:42");

  write_file(db, std::string(1'048'576, 'x'));
  // Five nanoseconds become 000000005 behind the ten digits of the seconds, 19 digits in all.
  set_mtime(db, 1'700'000'000, 5);
  EXPECT_EQ(db_fingerprint(db), "1048576:1700000000000000005");

  set_mtime(db, -100, 0);  // before 1970
  EXPECT_EQ(db_fingerprint(db), std::nullopt);
  EXPECT_EQ(db_fingerprint(dir.path() / "missing.db"), std::nullopt);
}

TEST(BackupCorruptDb, MovesTheFileAndItsCompanions) {
  TempDir dir;
  const fs::path db = dir.path() / "tessaloom.db";
  write_file(db, "main");
  write_file(dir.path() / "tessaloom.db-wal", "wal");
  write_file(dir.path() / "tessaloom.db-shm", "shm");

  Result<fs::path> backup = backup_corrupt_db(db);
  ASSERT_TRUE(backup.ok()) << backup.error().message();
  EXPECT_EQ(backup->parent_path(), dir.path());
  // The clock and the random part rule out an exact expected name, so only its form is compared.
  EXPECT_TRUE(std::regex_match(backup->filename().string(),
                               std::regex(R"(tessaloom\.corrupt-\d{8}-\d{6}-[0-9a-f]{6}\.db)")))
      << *backup;
  EXPECT_EQ(read_file(*backup), "main");
  EXPECT_EQ(read_file(backup->string() + "-wal"), "wal");
  EXPECT_EQ(read_file(backup->string() + "-shm"), "shm");
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(dir.path() / "tessaloom.db-wal"));
  EXPECT_FALSE(fs::exists(dir.path() / "tessaloom.db-shm"));
}

TEST(BackupCorruptDb, SkipsMissingCompanionsAndNamesEachBackupApart) {
  TempDir dir;
  const fs::path db = dir.path() / "tessaloom.db";
  std::set<fs::path> names;
  // Each round writes the main file anew because the move took it away. Names made in the same
  // second differ only in their UUID part, and the set would merge equal ones.
  for (int i = 0; i < 5; ++i) {  // well within one second
    write_file(db, "main " + std::to_string(i));
    Result<fs::path> backup = backup_corrupt_db(db);
    ASSERT_TRUE(backup.ok());
    EXPECT_FALSE(fs::exists(backup->string() + "-wal"));
    names.insert(*backup);
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(corrupt_backups(dir.path()).size(), 5u);
}

TEST(BackupCorruptDb, AFailedMoveMovesNothing) {
  TempDir dir;
  write_file(dir.path() / "tessaloom.db-wal", "wal");
  // Renaming the missing main file fails before the companions are looked at, so the log stays
  // under its old name.
  Result<fs::path> backup = backup_corrupt_db(dir.path() / "tessaloom.db");  // no main file
  ASSERT_FALSE(backup.ok());
  EXPECT_EQ(backup.error().message(), "backup_failed: No such file or directory");
  EXPECT_EQ(read_file(dir.path() / "tessaloom.db-wal"), "wal");
  EXPECT_TRUE(corrupt_backups(dir.path()).empty());
}

}  // namespace
}  // namespace tess::app
