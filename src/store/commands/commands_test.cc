/*
 * Runs the store's commands against a real SQLite database and data root, then looks behind them
 * at the rows, the vault and the files on disk. Tests that need state build a TestState of their
 * own, so no row, file or marked lock carries over to the next one. Refusals are checked in two
 * halves: the error code or text that comes back, and the stored data that must be unchanged
 * afterwards. File tests that use a separate TempDir keep their targets outside the data root,
 * where the rules about the program's own names do not apply.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "store/app_state.h"
#include "store/commands/app_info.h"
#include "store/commands/file_commands.h"
#include "store/commands/preferences_commands.h"
#include "store/commands/protected_files.h"
#include "store/commands/secret_commands.h"
#include "store/commands/settings_commands.h"
#include "store/db/settings.h"
#include "store/testing/test_state.h"
#include "store/vault.h"

namespace tess::store {
namespace {

namespace fs = std::filesystem;
using tess::testing::read_file;
using tess::testing::TempDir;
using tess::testing::write_file;
using testing::TestState;

// Counts the direct children of a folder, not their contents. Hidden names count too, so a
// leftover ".out.md.<hex>.tmp" raises the result by one. The default-constructed iterator is the
// end position.
size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Compared in full with the error text, so a change of the wording in the lock fails the tests
// that use it.
constexpr char kPoisoned[] = "poisoned lock: another task failed inside";

TEST(SettingsCommands, SetThenGetAllAndGatewayCopy) {
  TestState f({.gateway_url = "https://old.test"});
  ASSERT_TRUE(settings_set(f.state(), "theme", "dark").ok());
  ASSERT_TRUE(settings_set(f.state(), "unread_by_anyone", "x").ok());
  EXPECT_EQ(gateway_base_url(f.state()), "https://old.test");  // another key leaves it
  // The row keeps the text exactly as given, while the base URL comes back without the spaces and
  // the "/api/v1/" suffix. The two expectations on this key therefore differ on purpose.
  ASSERT_TRUE(settings_set(f.state(), "gateway_url", " https://gw.test/api/v1/ ").ok());
  EXPECT_EQ(gateway_base_url(f.state()), "https://gw.test");

  Result<std::map<std::string, std::string>> all = settings_get_all(f.state());
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->at("theme"), "dark");
  EXPECT_EQ(all->at("unread_by_anyone"), "x");
  EXPECT_EQ(all->at("gateway_url"), " https://gw.test/api/v1/ ");
}

TEST(SettingsCommands, AValueThatIsNotTextFailsTheWholeRead) {
  TestState f;
  f.exec("INSERT INTO settings(key, value) VALUES('n', 'ok')");
  // A blob literal, which SQLite stores as a blob whatever the column's type. Reading it as text
  // fails, and settings_get_all returns that error instead of skipping the row.
  f.exec("UPDATE settings SET value = x'00ff' WHERE key = 'n'");
  Result<std::map<std::string, std::string>> all = settings_get_all(f.state());
  EXPECT_FALSE(all.ok());
}

TEST(SettingsCommands, AMarkedLockIsRefusedByTheThreeRefusingCommands) {
  TestState f({.gateway_url = "https://gw.test"});
  // The temporary guard is released at the end of this statement and only the mark stays behind.
  // Holding the guard in a variable would block the commands below, which take the same lock.
  f.state().db.lock().mark_failed();
  Result<std::map<std::string, std::string>> all = settings_get_all(f.state());
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().message(), kPoisoned);
  Status set = settings_set(f.state(), "gateway_url", "https://new.test");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message(), kPoisoned);
  // settings_set asks for the database lock first, so the refusal comes before both the row and
  // the copy in memory.
  EXPECT_EQ(gateway_base_url(f.state()), "https://gw.test");  // nothing changed
  Result<Json> m = metrics(f.state());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), kPoisoned);
  // The other commands go on with the connection.
  EXPECT_TRUE(save_preferences(f.state(), Json{{"a", 1}}).ok());
  EXPECT_TRUE(secret_set(f.state(), "embed_api_key", "k").ok());
  // A plain lock() still hands out the connection after the mark. The fallback "none" shows that
  // the refused write left no row: the fixture's URL lives only in the state.
  auto db = f.state().db.lock();
  EXPECT_EQ(get_setting(*db, "gateway_url", "none"), "none");
}

TEST(SettingsCommands, AMarkedGatewayLockStillStoresTheRow) {
  TestState f({.gateway_url = "https://gw.test"});
  f.state().gateway_url.lock().mark_failed();
  // The row is written before the gateway lock is looked at. A marked gateway lock only skips the
  // update of the copy in memory, and the command still reports success.
  ASSERT_TRUE(settings_set(f.state(), "gateway_url", "https://new.test").ok());
  auto db = f.state().db.lock();
  EXPECT_EQ(get_setting(*db, "gateway_url", ""), "https://new.test");
}

TEST(Metrics, CountsAndSizes) {
  TestState f;
  Result<Json> empty = metrics(f.state());
  ASSERT_TRUE(empty.ok());
  // Compares the whole object, so an empty store must answer with every key present and zero, not
  // with missing keys or nulls.
  EXPECT_EQ(*empty, (Json{{"docCount", 0},
                          {"chunkCount", 0},
                          {"vectorBytes", 0},
                          {"docBytes", 0},
                          {"failedDocs", 0},
                          {"indexingDocs", 0},
                          {"sizeText", "0 B"}}));

  f.add_kb({.id = "kb", .name = "K"});
  // The sizes are picked to add up to a round figure: 1000 + 536 + 0 for d3 gives 1536 bytes,
  // which is 1.5 KB. The three documents carry different statuses so that each status count can be
  // told from the total.
  f.add_doc({.id = "d1", .kb_id = "kb", .path = "/a", .doc_type = "TXT", .size_bytes = 1000});
  f.add_doc({.id = "d2",
             .kb_id = "kb",
             .path = "/b",
             .doc_type = "TXT",
             .size_bytes = 536,
             .status = "failed"});
  f.add_doc({.id = "d3", .kb_id = "kb", .path = "/c", .doc_type = "TXT", .status = "indexing"});
  for (int i = 0; i < 10; ++i) {
    const std::string id = "d1_c" + std::to_string(i);
    f.add_chunk({.id = id, .doc_id = "d1", .kb_id = "kb", .ord = i, .text = "t"});
    // The blob is deliberately short: the size counts dim, not the stored bytes.
    f.add_vector(id, "kb", 384, {0}, 0);
  }
  Result<Json> m = metrics(f.state());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ((*m)["docCount"], 3);
  EXPECT_EQ((*m)["chunkCount"], 10);
  // 10 vectors of 384 dimensions at 4 bytes each: 10 * 384 * 4 = 15360. The one-element blobs
  // would give a far smaller sum.
  EXPECT_EQ((*m)["vectorBytes"], 15360);
  EXPECT_EQ((*m)["docBytes"], 1536);
  EXPECT_EQ((*m)["failedDocs"], 1);
  EXPECT_EQ((*m)["indexingDocs"], 1);
  EXPECT_EQ((*m)["sizeText"], "1.5 KB");
  // Catches a key that is added without an expectation here.
  EXPECT_EQ(m->size(), 7u);

  // A row whose failure the disk refused counts as failed, not as being indexed.
  f.state().unwritten_outcomes.hold("d3", DocOutcome{"failed", 0, "database or disk is full"});
  // Only the held outcome has changed; the row of d3 still says "indexing". It moves from one
  // count to the other: failed 1 + 1 = 2, indexing 1 - 1 = 0.
  Result<Json> held = metrics(f.state());
  ASSERT_TRUE(held.ok());
  EXPECT_EQ((*held)["failedDocs"], 2);
  EXPECT_EQ((*held)["indexingDocs"], 0);
}

TEST(Metrics, AFailingCountReadsZero) {
  TestState f;
  // Makes the query behind vectorBytes fail while the other tables stay usable. One broken count
  // must not cost the caller the rest of the figures.
  f.exec("DROP TABLE vectors");
  Result<Json> m = metrics(f.state());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ((*m)["vectorBytes"], 0);
}

TEST(Metrics, SizeText) {
  struct Case {
    int64_t bytes;
    const char* want;
  };
  // The values sit on both sides of each unit change. The unit is chosen from the byte count
  // before rounding, so 1048575 is still in KB and its 1023.999 prints as "1024.0 KB". Megabytes
  // are the largest unit: 5368709120 / 1048576 = 5120.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {5368709120, "5120.0 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(size_text(c.bytes), c.want);
  }
}

TEST(AppInfo, DescribesTheInstallation) {
  TestState f({.gateway_url = "https://gw.test/v1/"});
  // Set by hand so that the "online" entry below is shown to follow the state.
  f.state().online = false;
  Json info = app_info(f.state());
  EXPECT_EQ(info["version"], "0.1.19");
  EXPECT_EQ(info["dataDir"], f.root().string());
  EXPECT_EQ(info["dbPath"], (f.root() / "tessaloom.db").string());
  EXPECT_EQ(info["online"], false);
  EXPECT_EQ(info["gateway"], "https://gw.test");
  // A fixed value, so this test passes only where the platform is reported as Linux.
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["packaged"], false);
  EXPECT_TRUE(info["dataMigration"].is_null());
  // Eight entries, each checked above; a new one needs its own expectation.
  EXPECT_EQ(info.size(), 8u);
  EXPECT_EQ(export_available_dir(f.state()), f.root().string());
}

TEST(Preferences, SaveThenLoadInKeyOrder) {
  TestState f;
  Result<Json> none = load_preferences(f.state());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->is_null());

  Json prefs = Json::parse(R"({"b": {"y": true, "x": [1, 2.5]}, "a": "日本"})");
  ASSERT_TRUE(save_preferences(f.state(), prefs).ok());
  EXPECT_EQ(read_file(f.root() / "preferences.json"),
            "{\n  \"a\": \"日本\",\n  \"b\": {\n    \"x\": [\n      1,\n      2.5\n    ],\n"
            "    \"y\": true\n  }\n}");
  Result<Json> loaded = load_preferences(f.state());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, prefs);
}

TEST(Preferences, CreatesAMissingDataRootAndReportsABrokenFile) {
  TestState f;
  fs::remove_all(f.root());  // the database file is gone, the connection stays open
  // Saving makes the folder again before it writes, so a data root that vanished while the program
  // runs is no error.
  ASSERT_TRUE(save_preferences(f.state(), Json::array()).ok());
  EXPECT_EQ(read_file(f.root() / "preferences.json"), "[]");

  // A missing file reads as null, a damaged one as an error. A caller that got null for both could
  // take lost preferences for a first start and save over them.
  write_file(f.root() / "preferences.json", "{not json");
  Result<Json> loaded = load_preferences(f.state());
  EXPECT_FALSE(loaded.ok());  // an error, not null
}

TEST(SecretCommands, StoreReadAndDelete) {
  TestState f;
  Result<std::optional<std::string>> missing = secret_get(f.state(), "chat_api_key");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(secret_set(f.state(), "chat_api_key", "sk-1").ok());
  // An empty value is an entry of its own: reading it gives an empty string, not the "nothing" of
  // an absent name.
  ASSERT_TRUE(secret_set(f.state(), "gateway_access_key", "").ok());
  EXPECT_EQ(*secret_get(f.state(), "chat_api_key"), std::optional<std::string>("sk-1"));
  EXPECT_EQ(*secret_get(f.state(), "gateway_access_key"), std::optional<std::string>(""));
  ASSERT_TRUE(secret_delete(f.state(), "chat_api_key").ok());
  // Deleting a name that was never stored succeeds, so callers need not check first.
  ASSERT_TRUE(secret_delete(f.state(), "never_set").ok());
  EXPECT_FALSE(secret_get(f.state(), "chat_api_key")->has_value());
  EXPECT_TRUE(secret_get(f.state(), "gateway_access_key")->has_value());
}

TEST(SecretCommands, IdentityEntriesAreNeitherReadableNorWritable) {
  TestState f;
  for (const char* name :
       {"identity_access_token", "identity_refresh_token", "identity_device_code",
        "identity_device_verifier", "identity_invite_token", "device_token"}) {
    SCOPED_TRACE(name);
    // Goes straight to the vault, because secret_set would refuse these names. The entry has to
    // exist, or the refusals below could not be told from a plain absence.
    ASSERT_TRUE(vault_set(f.root(), name, "kept").ok());
    Result<std::optional<std::string>> got = secret_get(f.state(), name);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code(), "secret_reserved");
    EXPECT_EQ(secret_set(f.state(), name, "evil").error().code(), "secret_reserved");
    EXPECT_EQ(secret_delete(f.state(), name).error().code(), "secret_reserved");
    // The identity area's entry is still there, unchanged.
    EXPECT_EQ(*vault_get(f.root(), name), std::optional<std::string>("kept"));
  }
  // Near names are ordinary entries.
  EXPECT_TRUE(secret_set(f.state(), "Device_token", "x").ok());
  // Names are compared byte for byte: the capital D above and the trailing space here are enough
  // to make another entry.
  EXPECT_TRUE(secret_set(f.state(), "identity_access_token ", "x").ok());
}

TEST(SecretCommands, ThePayloadSecretIsSetAndDeletedButNeverReadBack) {
  TestState f;
  ASSERT_TRUE(secret_set(f.state(), "payload_secret", "gw-secret").ok());
  Result<std::optional<std::string>> got = secret_get(f.state(), "payload_secret");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code(), "secret_write_only");
  // The refusal must not carry the value it withholds. The vault read that follows proves that the
  // secret was stored and is merely not handed out.
  EXPECT_EQ(got.error().message().find("gw-secret"), std::string::npos);
  EXPECT_EQ(*vault_get(f.root(), "payload_secret"), std::optional<std::string>("gw-secret"));
  ASSERT_TRUE(secret_delete(f.state(), "payload_secret").ok());
  EXPECT_FALSE(vault_get(f.root(), "payload_secret")->has_value());
}

TEST(SettingsCommands, ThePayloadSecretGoesToTheVaultAndIsNeverListed) {
  TestState f;
  f.set_setting("payload_secret", "older-row");  // as an older store left it
  Result<std::map<std::string, std::string>> all = settings_get_all(f.state());
  ASSERT_TRUE(all.ok());
  EXPECT_FALSE(all->contains("payload_secret"));
  // Writes the vault entry first and then removes the old row, so the secret ends up in one place.
  // The fixture reads "<unset>" for a row that is gone.
  ASSERT_TRUE(settings_set(f.state(), "payload_secret", "newer").ok());
  EXPECT_EQ(f.setting("payload_secret"), "<unset>");
  EXPECT_EQ(*vault_get(f.root(), "payload_secret"), std::optional<std::string>("newer"));

  // A vault that cannot be written keeps the row as it was.
  f.set_setting("payload_secret", "older-row");
  // Damages the vault so that storing fails. settings_set returns at that point, before it touches
  // the row, and the only remaining copy of the secret survives.
  write_file(f.root() / "secrets.enc", "not json");
  EXPECT_FALSE(settings_set(f.state(), "payload_secret", "newest").ok());
  EXPECT_EQ(f.setting("payload_secret"), "older-row");
}

TEST(FileCommands, SizesOfExistingAndMissingFiles) {
  TempDir dir;
  write_file(dir.path() / "five", "12345");
  // The missing file yields 0 instead of being dropped, which keeps each size at the index of its
  // path.
  EXPECT_EQ(files_sizes({(dir.path() / "five").string(), (dir.path() / "missing").string()}),
            (std::vector<uint64_t>{5, 0}));
  EXPECT_TRUE(files_sizes({}).empty());
}

TEST(FileCommands, ReadText) {
  TempDir dir;
  TestState s;  // its data root is elsewhere
  write_file(dir.path() / "ok.txt", "héllo\n");
  // The byte 0xff cannot occur anywhere in UTF-8, so this file opens and reads well and fails only
  // at the text check.
  write_file(dir.path() / "bad.txt", "a\xff");
  EXPECT_EQ(*file_read_text(s.state(), (dir.path() / "ok.txt").string()), "héllo\n");
  Result<std::string> bad = file_read_text(s.state(), (dir.path() / "bad.txt").string());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
  Result<std::string> missing = file_read_text(s.state(), (dir.path() / "none").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  // A folder exists and can be opened, yet it is not a regular file and gives an error.
  EXPECT_FALSE(file_read_text(s.state(), dir.path().string()).ok());
}

TEST(FileCommands, ReadTextRefusesAFileAboveTheCap) {
  TempDir dir;
  TestState s;  // its data root is elsewhere
  const fs::path big = dir.path() / "big.txt";
  write_file(big, "");
  // One byte past the limit, the smallest size that must be refused.
  fs::resize_file(big, kMaxReadTextBytes + 1);  // sparse: nothing is written
  Result<std::string> read = file_read_text(s.state(), big.string());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code(), "file_too_large");
}

TEST(FileCommands, VaultAndDatabaseFilesAreRefused) {
  TestState f;
  // Makes the vault's files, so that the key can be linked to and compared below.
  ASSERT_TRUE(secret_set(f.state(), "embed_api_key", "k").ok());
  write_file(f.dir() / "innocent.txt", "x");
  fs::create_symlink(f.root() / "vault.key", f.dir() / "link.txt");
  const std::string before = read_file(f.root() / "vault.key");
  // Some of these, such as the journal, need not exist. The name check runs before anything is
  // opened or created, so the answer is "file_protected" and not a missing file.
  for (const char* name : {"vault.key", "secrets.enc", "tessaloom.db", "tessaloom.db-wal",
                           "tessaloom.db-shm", "tessaloom.db-journal"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_protected_file_name(name));
    const std::string path = (f.root() / name).string();
    EXPECT_EQ(file_read_text(f.state(), path).error().code(), "file_protected");
    EXPECT_EQ(save_file(f.state(), path, "overwritten").error().code(), "file_protected");
  }
  // Through a link, too.
  EXPECT_EQ(file_read_text(f.state(), (f.dir() / "link.txt").string()).error().code(),
            "file_protected");
  EXPECT_EQ(read_file(f.root() / "vault.key"), before);
  EXPECT_TRUE(file_read_text(f.state(), (f.dir() / "innocent.txt").string()).ok());
  // The match covers the whole name, not a prefix.
  EXPECT_FALSE(is_protected_file_name("tessaloom.db.bak"));
}

TEST(FileCommands, LinksToTheVaultAreRefusedByIdentity) {
  TestState f;
  ASSERT_TRUE(secret_set(f.state(), "embed_api_key", "k").ok());
  // Harmless names: only the file behind them tells.
  fs::create_hard_link(f.root() / "secrets.enc", f.dir() / "hard.txt");
  // A hard link has no target to resolve, so the name checks see only "key.txt". The refusal comes
  // from comparing the opened file's device and inode with the protected ones. The symbolic link
  // below resolves to "hard.txt" and gets past the names in the same way.
  fs::create_hard_link(f.root() / "vault.key", f.dir() / "key.txt");
  fs::create_hard_link(f.root() / "tessaloom.db", f.dir() / "db.txt");
  fs::create_symlink(f.dir() / "hard.txt", f.dir() / "soft.txt");
  for (const char* name : {"hard.txt", "key.txt", "db.txt", "soft.txt"}) {
    SCOPED_TRACE(name);
    Result<std::string> read = file_read_text(f.state(), (f.dir() / name).string());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code(), "file_protected");
  }
}

TEST(FileCommands, SaveRefusesTheNamesTheProgramOwnsInTheDataRoot) {
  TestState f;
  fs::create_directories(f.root() / "ocr");
  // Reached also through another spelling of the data root.
  fs::create_directory_symlink(f.root(), f.dir() / "root-link");
  // None of these is among the six protected names, and none exists yet, so neither the name check
  // nor an inode comparison can stop them. The refusal rests on the place inside the data root
  // together with the name.
  for (const fs::path& path :
       {f.root() / "integrity-failed.txt", f.root() / "vault.key.tmp", f.root() / "secrets.enc.bak",
        f.root() / "device.id", f.root() / "preferences.json", f.root() / "ocr" / "dict.txt",
        f.dir() / "root-link" / "integrity-failed.txt",
        f.root() / "tessaloom.corrupt-20260101-000000-abcdef.db"}) {
    SCOPED_TRACE(path.string());
    Status status = save_file(f.state(), path.string(), "planted");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code(), "file_protected");
    EXPECT_FALSE(fs::exists(path));
  }
  // The data root is also where exports go: other names are written as asked.
  ASSERT_TRUE(save_file(f.state(), (f.root() / "export.md").string(), "# Export").ok());
  EXPECT_EQ(read_file(f.root() / "export.md"), "# Export");
}

TEST(FileCommands, SaveReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  TestState s;  // its data root is elsewhere
  // Two levels of folders are missing; the first save makes them and the second finds them in
  // place.
  const fs::path target = dir.path() / "sub" / "deeper" / "out.md";
  ASSERT_TRUE(save_file(s.state(), target.string(), "first").ok());
  ASSERT_TRUE(save_file(s.state(), target.string(), "second").ok());
  EXPECT_EQ(read_file(target), "second");
  // The temporary file is made in this same folder, so one entry means that only the target is
  // left.
  EXPECT_EQ(entries(target.parent_path()), 1u);
}

TEST(FileCommands, AFailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
  TempDir dir;
  TestState s;  // its data root is elsewhere
  // A non-empty folder cannot be replaced by a file.
  const fs::path target = dir.path() / "taken";
  fs::create_directories(target / "inside");
  // The content is written to the temporary file without trouble, and only the last step, the
  // rename, fails. The single entry counted below is the folder "taken" itself.
  Status status = save_file(s.state(), target.string(), "content");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code(), "write_failed");
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(FileCommands, SaveValidatesTheNameBeforeMakingFolders) {
  TempDir dir;
  TestState s;  // its data root is elsewhere
  // The final components are "..", ".", an empty name after a trailing slash, and an empty name
  // for the root.
  for (const std::string& bad :
       {(dir.path() / "new" / "dir" / "..").string(), (dir.path() / "new2" / ".").string(),
        (dir.path() / "new3" / "").string(), std::string("/")}) {
    SCOPED_TRACE(bad);
    Status status = save_file(s.state(), bad, "x");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "invalid_path: 目标路径缺少文件名");
  }
  // No "new", "new2" or "new3" was made, so the check came before the folders.
  EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(FileCommands, SaveOfABareNameWritesIntoTheWorkingDirectory) {
  TempDir dir;
  TestState s;  // its data root is elsewhere
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  // A bare name has an empty parent path, which save_file replaces by ".".
  Status status = save_file(s.state(), "bare.txt", "here");
  // Restored before the assertion, which would leave the test early on a failure. The working
  // directory belongs to the whole process, and this one is about to be deleted.
  fs::current_path(old);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(read_file(dir.path() / "bare.txt"), "here");
}

TEST(FileCommands, SaveReportsAFolderThatCannotBeMade) {
  TempDir dir;
  TestState s;  // its data root is elsewhere
  // A regular file stands where a folder is needed, so making "file/sub" fails before any
  // temporary file exists.
  write_file(dir.path() / "file", "x");
  Status status = save_file(s.state(), (dir.path() / "file" / "sub" / "a.txt").string(), "x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code(), "create_dir_failed");
}

}  // namespace
}  // namespace tess::store
