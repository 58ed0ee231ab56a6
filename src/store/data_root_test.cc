/*
 * Exercises the choice of the data root and the migration on real files. Each fixture test gets
 * its own temporary folder with a home, a local and a roaming location, lays out older data there,
 * runs choose_data_root or resolve_data_root, and then checks the returned root, the record, its
 * JSON forms and what is left on disk. Later tests call the walking functions directly, and the
 * last one covers the record cell alone. File times are set explicitly where the ranking depends
 * on them.
 */
#include "store/data_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "base/json.h"
#include "base/testing/temp_dir.h"

namespace tess::store {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using tess::testing::read_file;
using tess::testing::TempDir;
using tess::testing::write_file;

// Builds the record expected when no migration was tried; the defaulted == then also proves that
// the other fields kept their initial values.
MigrationRecord record_to(std::string to) {
  MigrationRecord record;
  record.to = std::move(to);
  return record;
}

// Leaves userprofile and the shell folder unset, so HOME decides the root and a test adds the
// shell candidate itself. Only the home folder is created: the root and the older folders are
// absent until a test writes them.
class DataRootTest : public ::testing::Test {
 protected:
  DataRootTest() {
    env_.home = (tmp_.path() / "home").string();
    env_.localappdata = (tmp_.path() / "local").string();
    env_.appdata = (tmp_.path() / "roaming").string();
    env_.app_identifier = "com.tessaloom.client";
    fs::create_directories(tmp_.path() / "home");
  }

  fs::path root() const { return tmp_.path() / "home" / "Tessaloom"; }
  fs::path local_legacy() const { return tmp_.path() / "local" / "Tessaloom"; }
  fs::path roaming_legacy() const { return tmp_.path() / "roaming" / "Tessaloom"; }

  // The entries of the data root's parent whose names begin like a staging folder.
  int staging_folders() const {
    // Needs the root's parent to exist, since this iterator throws when it cannot open the folder.
    int n = 0;
    for (const auto& e : fs::directory_iterator(root().parent_path())) {
      if (e.path().filename().string().starts_with(kStagingPrefix)) ++n;
    }
    return n;
  }

  // Call it on a folder after its files are written, because adding an entry renews the folder's
  // own time.
  static void set_age(const fs::path& p, std::chrono::seconds age) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  }

  TempDir tmp_;
  DataRootEnv env_;
  MigrationRecordCell cell_;
};

// The older database is present in every round, so a name that dir_has_data failed to recognise
// would start a migration and change the record.
TEST_F(DataRootTest, ARootHoldingAnyDataFileIsUsedAsItIs) {
  write_file(local_legacy() / "tessaloom.db", "older");
  for (const char* name :
       {"tessaloom.db", "vault.key", "device.id", "preferences.json", "secrets.enc"}) {
    SCOPED_TRACE(name);
    // Starts each round from nothing, so the root is recognised by this one name and not by a file
    // of an earlier round.
    fs::remove_all(root());
    write_file(root() / name, "x");
    auto choice = choose_data_root(env_);
    ASSERT_TRUE(choice.ok()) << choice.error().message();
    EXPECT_EQ(choice->root, root());
    EXPECT_EQ(choice->record, record_to(root().string()));
    EXPECT_TRUE(migration_status_json(choice->record).is_null());
    EXPECT_FALSE(migration_notice_json(choice->record).has_value());
  }
  EXPECT_EQ(read_file(local_legacy() / "tessaloom.db"), "older");
}

TEST_F(DataRootTest, ALinkToAFileCountsAsData) {
  write_file(tmp_.path() / "elsewhere" / "device.id", "id");
  fs::create_directories(root());
  fs::create_symlink(tmp_.path() / "elsewhere" / "device.id", root() / "device.id");
  EXPECT_TRUE(dir_has_data(root()));
  fs::remove(root() / "device.id");
  fs::create_directories(root() / "tessaloom.db");  // a folder of that name is no data
  EXPECT_FALSE(dir_has_data(root()));
}

// Follows a whole migration: the "database" and "abc" files give 2 files and 8 + 3 = 11 bytes. The
// link is neither copied nor counted, and the marker is not in the totals either.
TEST_F(DataRootTest, AnEmptyRootIsReplacedByAVerifiedCopy) {
  fs::create_directories(root());
  write_file(local_legacy() / "tessaloom.db", "database");
  write_file(local_legacy() / "ocr" / "dict.txt", "abc");
  fs::create_symlink(local_legacy() / "tessaloom.db", local_legacy() / "link.db");  // skipped

  auto chosen = resolve_data_root(env_, cell_);
  ASSERT_TRUE(chosen.ok()) << chosen.error().message();
  EXPECT_EQ(*chosen, root());
  EXPECT_EQ(read_file(root() / "tessaloom.db"), "database");
  EXPECT_EQ(read_file(root() / "ocr" / "dict.txt"), "abc");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "link.db")));
  EXPECT_EQ(staging_folders(), 0);
  EXPECT_EQ(read_file(local_legacy() / "tessaloom.db"), "database");  // source untouched

  auto marker = parse_json(read_file(root() / "migration.json"));
  ASSERT_TRUE(marker.ok());
  EXPECT_EQ(*marker, Json({{"bytes", 11},
                           {"files", 2},
                           {"migratedFrom", local_legacy().string()},
                           {"migratedTo", root().string()},
                           {"sourceKept", true}}));
  // The parsed comparison above ignores layout, so the raw text is searched for the two-space
  // indent.
  EXPECT_NE(read_file(root() / "migration.json").find("\n  \"bytes\": 11,"), std::string::npos);

  const auto record = cell_.get();
  EXPECT_EQ(migration_notice_json(record), "{\"bytes\":11,\"files\":2,\"from\":\"" +
                                               local_legacy().string() + "\",\"to\":\"" +
                                               root().string() + "\"}");
  const Json status = migration_status_json(record);
  // A success still yields a status object, because `from` is set; its `error` is null.
  EXPECT_EQ(status["usedLegacy"], false);
  EXPECT_TRUE(status["error"].is_null());
  EXPECT_EQ(status["files"], 2);
}

// "notes.txt" is not one of the data file names, so the root counts as empty of data and the copy
// is made. Only clear_destination then refuses, which is why the test also checks that the staging
// folder is gone.
TEST_F(DataRootTest, AStrayEntryKeepsTheOlderFolderInUse) {
  write_file(root() / "notes.txt", "mine");
  write_file(local_legacy() / "vault.key", "key");
  ::testing::internal::CaptureStderr();
  auto chosen = resolve_data_root(env_, cell_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(*chosen, local_legacy());
  // Compares the whole captured output, so any further line on stderr would fail the test too.
  EXPECT_EQ(log, "datadir: migration failed, keeping legacy root: destination is not empty\n");
  EXPECT_EQ(staging_folders(), 0);
  EXPECT_EQ(read_file(root() / "notes.txt"), "mine");

  const auto record = cell_.get();
  EXPECT_FALSE(migration_notice_json(record).has_value());
  const Json status = migration_status_json(record);
  EXPECT_EQ(status["error"], "destination is not empty");
  EXPECT_EQ(status["usedLegacy"], true);
  EXPECT_EQ(status["from"], local_legacy().string());
  EXPECT_EQ(status["to"], root().string());
  // The files were copied to staging before the failure, yet the record reports 0, as it is built
  // afresh from the plain one.
  EXPECT_EQ(status["files"], 0);
}

// The candidate order is shell, local, roaming, while the ages are 30, 20 and 10 hours. The newest
// is thus the last one listed, and it can win by its time alone.
TEST_F(DataRootTest, TheNewestDatabaseWins) {
  const fs::path shell_dir = tmp_.path() / "shell" / "com.tessaloom.client";
  env_.shell_app_data_dir = shell_dir;
  write_file(shell_dir / "tessaloom.db", "shell");
  write_file(local_legacy() / "tessaloom.db", "local");
  write_file(roaming_legacy() / "tessaloom.db", "roaming");
  set_age(shell_dir / "tessaloom.db", hours(30));
  set_age(local_legacy() / "tessaloom.db", hours(20));
  set_age(roaming_legacy() / "tessaloom.db", hours(10));
  auto choice = choose_data_root(env_);
  ASSERT_TRUE(choice.ok());
  EXPECT_EQ(choice->record.from, roaming_legacy().string());
  EXPECT_EQ(read_file(root() / "tessaloom.db"), "roaming");
}

// Both files get the very same time value, so the sort keys are equal and the stable sort keeps
// local ahead of roaming.
TEST_F(DataRootTest, EqualTimesKeepTheCandidateOrder) {
  const auto when = fs::file_time_type::clock::now() - hours(5);
  write_file(local_legacy() / "tessaloom.db", "local");
  write_file(roaming_legacy() / "tessaloom.db", "roaming");
  fs::last_write_time(local_legacy() / "tessaloom.db", when);
  fs::last_write_time(roaming_legacy() / "tessaloom.db", when);
  auto choice = choose_data_root(env_);
  ASSERT_TRUE(choice.ok());
  EXPECT_EQ(choice->record.from, local_legacy().string());
}

// The roaming folder has no database, so its own time of 1 hour ago is its key, which beats the
// local database at 10 hours. The local folder itself was just written, but its time is not used
// because its database has one.
TEST_F(DataRootTest, AFolderWithoutDatabaseSortsByItsOwnTime) {
  write_file(local_legacy() / "tessaloom.db", "local");
  set_age(local_legacy() / "tessaloom.db", hours(10));
  write_file(roaming_legacy() / "device.id", "id");
  set_age(roaming_legacy(), hours(1));
  auto choice = choose_data_root(env_);
  ASSERT_TRUE(choice.ok());
  EXPECT_EQ(choice->record.from, roaming_legacy().string());
  EXPECT_EQ(read_file(root() / "device.id"), "id");
}

TEST_F(DataRootTest, TheSameFolderNamedTwiceIsOneCandidate) {
  // LOCALAPPDATA and APPDATA name one folder; Linux names differing in case are two folders.
  env_.appdata = env_.localappdata;
  write_file(local_legacy() / "tessaloom.db", "local");
  auto choice = choose_data_root(env_);
  ASSERT_TRUE(choice.ok());
  EXPECT_EQ(choice->record.from, local_legacy().string());
  EXPECT_TRUE(paths_equal("/a/Tessaloom", "/a/Tessaloom"));
  EXPECT_FALSE(paths_equal("/a/Tessaloom", "/a/tessaloom"));
}

// A held lock must stop the migration before it creates anything, and the older folder must then
// serve the run.
TEST_F(DataRootTest, AnOpenSourceDatabaseIsNotCopied) {
  write_file(local_legacy() / "tessaloom.db", "in use");
  write_file(local_legacy() / "tessaloom.db-shm", "");
  // Another holder's lock on the WAL index, as an open SQLite connection keeps it.
  const int fd = ::open((local_legacy() / "tessaloom.db-shm").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  // A shared lock is enough, since the probe asks for a write lock. The probed range is the whole
  // file without an end, so a lock on one byte of an empty file is found too.
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 120;
  lock.l_len = 1;
  // This kind of lock belongs to the open description, so it conflicts with the probe within the
  // same process. It also survives the probe closing its own descriptor, which lets
  // choose_data_root below find it again.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  EXPECT_TRUE(database_in_use(local_legacy() / "tessaloom.db"));

  ::testing::internal::CaptureStderr();
  auto choice = choose_data_root(env_);
  ::testing::internal::GetCapturedStderr();
  ::close(fd);
  ASSERT_TRUE(choice.ok());
  EXPECT_EQ(choice->root, local_legacy());
  EXPECT_EQ(choice->record.error, "source database is open in another process");
  EXPECT_TRUE(choice->record.used_legacy);
  // The refusal comes ahead of the creation of folders, so there is neither a root nor a staging
  // folder.
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(staging_folders(), 0);
  // The descriptor is closed by now and its lock went with it, so the answer depends on the lock
  // and not on the "-shm" file being there.
  EXPECT_FALSE(database_in_use(local_legacy() / "tessaloom.db"));
}

// Four entries carry the staging prefix and just one may go: the folder aged 2 hours. The folder
// aged 30 minutes is below the limit of an hour, the old file is no folder, and the link must not
// lead to its target being emptied.
TEST_F(DataRootTest, OnlyStaleStagingFoldersAreCleared) {
  const fs::path parent = root().parent_path();
  const fs::path old_dir = parent / ".tessaloom-migrate-old";
  const fs::path new_dir = parent / ".tessaloom-migrate-new";
  const fs::path old_file = parent / ".tessaloom-migrate-file";
  const fs::path old_link = parent / ".tessaloom-migrate-link";
  write_file(old_dir / "tessaloom.db", "x");
  write_file(new_dir / "tessaloom.db", "x");
  write_file(old_file, "x");
  write_file(tmp_.path() / "target" / "keep.txt", "x");
  fs::create_directory_symlink(tmp_.path() / "target", old_link);
  // Ages are set after the files are written, as writing into the folders would make them new
  // again.
  set_age(old_dir, hours(2));
  set_age(old_file, hours(2));
  set_age(new_dir, std::chrono::minutes(30));

  ASSERT_TRUE(choose_data_root(env_).ok());
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_TRUE(fs::exists(new_dir));
  EXPECT_TRUE(fs::exists(old_file));
  EXPECT_TRUE(fs::exists(tmp_.path() / "target" / "keep.txt"));
}

TEST_F(DataRootTest, WithoutOlderDataTheRootIsCreatedOwnerOnly) {
  auto choice = choose_data_root(env_);
  ASSERT_TRUE(choice.ok());
  EXPECT_EQ(choice->root, root());
  // The mask keeps the nine read, write and execute bits, so a set-group-ID bit inherited from the
  // parent would not disturb the comparison.
  EXPECT_EQ(fs::status(root()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(migration_status_json(choice->record).is_null());
}

// Each case changes just the two profile variables. The third one finds the root that the second
// left behind, still without data, so it also shows that creating an existing folder succeeds.
TEST_F(DataRootTest, TheProfileComesFromUserprofileThenHome) {
  struct Case {
    const char* name;
    std::optional<std::string> userprofile;
    std::optional<std::string> home;
    std::string want;
  };
  const std::string a = (tmp_.path() / "a").string(), b = (tmp_.path() / "b").string();
  const Case cases[] = {
      {"userprofile first", a, b, a + "/Tessaloom"},
      {"home without userprofile", std::nullopt, b, b + "/Tessaloom"},
      {"an empty userprofile is unset", std::string(), b, b + "/Tessaloom"},
      {"neither", std::nullopt, std::nullopt, "data_root_unresolved: no user profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.userprofile = c.userprofile;
    env_.home = c.home;
    auto choice = choose_data_root(env_);
    // One column holds either the expected path or the expected error text, so a wrong outcome
    // shows its actual value in the failure message.
    EXPECT_EQ(choice.ok() ? choice->root.string() : choice.error().message(), c.want);
  }
}

// The profile path is a regular file, so no folder can be made below it. The cleanup of staging
// folders meets the same obstacle first and returns without an error.
TEST_F(DataRootTest, ARootThatCannotBeCreatedFails) {
  write_file(tmp_.path() / "file", "x");
  env_.home = (tmp_.path() / "file").string();
  auto choice = choose_data_root(env_);
  ASSERT_FALSE(choice.ok());
  EXPECT_EQ(choice.error().message(), "data_root_create_failed: Not a directory (" +
                                          (tmp_.path() / "file" / "Tessaloom").string() + ")");
}

// Mends the copy step by step, so that each call gets past the earlier finding and reaches the
// next: wrong size, match, missing folder, missing file.
TEST_F(DataRootTest, VerifyReportsWhatTheCopyLacks) {
  const fs::path src = tmp_.path() / "src", copy = tmp_.path() / "copy";
  write_file(src / "a.txt", "abc");
  write_file(copy / "a.txt", "ab");
  EXPECT_EQ(verify_tree(src, copy).error().message(),
            "verify_size_mismatch " + (copy / "a.txt").string() + ": expected 3, got 2");
  write_file(copy / "a.txt", "abc");
  EXPECT_TRUE(verify_tree(src, copy).ok());
  write_file(src / "sub" / "b.txt", "b");
  EXPECT_EQ(verify_tree(src, copy).error().message(),
            "verify_missing_dir " + (copy / "sub").string());
  fs::create_directories(copy / "sub");
  // Only the start is compared, because the message ends with the system's own error text.
  EXPECT_TRUE(verify_tree(src, copy).error().message().starts_with(
      "verify_missing_file " + (copy / "sub" / "b.txt").string() + ": "));
}

// Expects 5 + 2 = 7 bytes in 2 files; following the link would count "a" twice and give 3 files
// and 12 bytes. A missing start folder is an error, not a count of zero.
TEST_F(DataRootTest, CountSkipsLinksAndWalksSubfolders) {
  const fs::path dir = tmp_.path() / "tree";
  write_file(dir / "a", "12345");
  write_file(dir / "x" / "y" / "b", "12");
  fs::create_symlink(dir / "a", dir / "link");
  auto count = count_tree(dir);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count->files, 2u);
  EXPECT_EQ(count->bytes, 7u);
  EXPECT_FALSE(count_tree(tmp_.path() / "missing").ok());
}

// Uses a cell of its own instead of the process-wide one, which can be set once and would carry a
// record over into other tests.
TEST(MigrationRecordCell, KeepsTheFirstRecord) {
  MigrationRecordCell cell;
  EXPECT_FALSE(cell.get().has_value());
  EXPECT_TRUE(cell.set(record_to("first")));
  EXPECT_FALSE(cell.set(record_to("second")));
  EXPECT_EQ(cell.get()->to, "first");
  EXPECT_TRUE(migration_status_json(std::nullopt).is_null());
}

}  // namespace
}  // namespace tess::store
