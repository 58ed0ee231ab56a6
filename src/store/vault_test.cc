/*
 * Runs the vault against real files in a temporary directory. The tests cover the first creation
 * of the key, the layout of a record, damaged keys, records and JSON, and writers competing as
 * threads and as processes. Most go through vault_set and a text form of vault_get; damaged input
 * is placed on disk directly or through put_raw.
 */
#include "store/vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "wrap/crypto/base64.h"

namespace tess::store {
namespace {

namespace fs = std::filesystem;
using tess::testing::read_file;
using tess::testing::TempDir;
using tess::testing::write_file;

fs::perms perms_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// The root is a directory below the temporary one, which lets a test see the vault create it with
// its own permissions.
class VaultTest : public ::testing::Test {
 protected:
  fs::path root() const { return tmp_.path() / "Tessaloom"; }
  fs::path key_file() const { return root() / "vault.key"; }
  fs::path secrets_file() const { return root() / "secrets.enc"; }

  // Stores `record` as the base64 value of `name`, bypassing vault_set.
  void put_raw(const std::string& name, const std::vector<uint8_t>& record) {
    // Loading first keeps the entries already stored. A failed assertion here ends only this
    // helper, not the test that called it.
    auto secrets = load_secrets_file(root());
    ASSERT_TRUE(secrets.ok());
    (*secrets)[name] = crypto::base64_encode(record);
    ASSERT_TRUE(save_secrets_file(root(), *secrets).ok());
  }

  // Folds the three results of vault_get into one text: the value, "none" for no entry, or "error:
  // " and the message. A stored value must therefore not be one of those texts itself.
  std::string get_text(std::string_view name) {
    auto value = vault_get(root(), name);
    if (!value.ok()) return "error: " + value.error().message();
    return value->has_value() ? **value : "none";
  }

  TempDir tmp_;
};

TEST_F(VaultTest, FirstReadMakesTheRootAndAnOwnerOnlyKey) {
  EXPECT_EQ(get_text("embed_api_key"), "none");
  ASSERT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(perms_of(key_file()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(perms_of(root()), fs::perms::owner_all);
  // Reading makes the key but must not make a secrets file.
  EXPECT_FALSE(fs::exists(secrets_file()));
  const std::string key = read_file(key_file());
  EXPECT_EQ(get_text("other"), "none");
  EXPECT_EQ(read_file(key_file()), key);  // made once, then only read
}

TEST_F(VaultTest, SetThenGetRoundTrips) {
  ASSERT_TRUE(vault_set(root(), "gateway_access_key", "ak-123").ok());
  // The empty name is an ordinary map key and gets no special treatment.
  ASSERT_TRUE(vault_set(root(), "", "empty name works").ok());
  EXPECT_EQ(get_text("gateway_access_key"), "ak-123");
  EXPECT_EQ(get_text(""), "empty name works");
  EXPECT_EQ(perms_of(secrets_file()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(secrets_file()).find("ak-123"), std::string::npos);
}

// Name, value and key are the same both times, so only the nonce can make the stored texts differ.
TEST_F(VaultTest, EverySetUsesAFreshNonce) {
  ASSERT_TRUE(vault_set(root(), "a", "same").ok());
  const std::string first = (*load_secrets_file(root()))["a"];
  ASSERT_TRUE(vault_set(root(), "a", "same").ok());
  const std::string second = (*load_secrets_file(root()))["a"];
  EXPECT_NE(first, second);
  EXPECT_EQ(get_text("a"), "same");
}

// With no ciphertext the record is the 12-byte nonce and the 16-byte tag, 28 bytes. Base64 turns
// each started group of three bytes into four characters: ten groups, 40 characters.
TEST_F(VaultTest, AnEmptyValueIsA28ByteRecord) {
  ASSERT_TRUE(vault_set(root(), "a", "").ok());
  const std::string encoded = (*load_secrets_file(root()))["a"];
  EXPECT_EQ(encoded.size(), 40u);
  EXPECT_EQ(crypto::base64_decode(encoded)->size(), 28u);
  EXPECT_EQ(get_text("a"), "");
}

TEST_F(VaultTest, ABlankSecretsFileIsAnEmptyVault) {
  write_file(secrets_file(), " \n\t ");
  EXPECT_EQ(get_text("a"), "none");
  ASSERT_TRUE(vault_set(root(), "a", "v").ok());
  auto parsed = parse_json(read_file(secrets_file()));
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->is_object());
  EXPECT_EQ(parsed->size(), 1u);
  EXPECT_NE(read_file(secrets_file()).find("\n  \"a\": \""), std::string::npos);  // pretty
}

// Up to 12 bytes the size check refuses the record. From 13 on it reaches the decryption: 27 bytes
// leave 15 after the nonce, one short of a tag, and 28 leave a whole tag that does not match.
TEST_F(VaultTest, DamagedRecordsAreReported) {
  ASSERT_TRUE(vault_set(root(), "good", "v").ok());
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    const char* want;
  };
  const Case cases[] = {
      {"empty", {}, "error: secrets file corrupted"},
      {"nonce only", std::vector<uint8_t>(12, 7), "error: secrets file corrupted"},
      {"13 bytes", std::vector<uint8_t>(13, 7), "error: decrypt failed"},
      {"27 bytes", std::vector<uint8_t>(27, 7), "error: decrypt failed"},
      {"28 bytes of noise", std::vector<uint8_t>(28, 7), "error: decrypt failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_raw(c.name, c.record);
    EXPECT_EQ(get_text(c.name), c.want);
  }
  auto secrets = *load_secrets_file(root());
  secrets["not base64"] = "!!!!";
  ASSERT_TRUE(save_secrets_file(root(), secrets).ok());
  // 33 is the character code of "!", found at the first position.
  EXPECT_EQ(get_text("not base64"), "error: Invalid symbol 33, offset 0.");
  // Each record is decoded only when asked for, so the damaged neighbours do not matter.
  EXPECT_EQ(get_text("good"), "v");
}

TEST_F(VaultTest, APlaintextThatIsNotUtf8IsReported) {
  auto key = vault_key(root());
  ASSERT_TRUE(key.ok());
  // The record is properly sealed under the real key, so decryption succeeds and the UTF-8 check
  // is what refuses it. The two letters take indexes 0 and 1, which puts the bad byte at 2.
  std::vector<uint8_t> record(12, 1);
  const uint8_t bad[] = {'o', 'k', 0xff};
  auto sealed = crypto::aes256_gcm_seal(key->view(), record, bad);
  ASSERT_TRUE(sealed.ok());
  record.insert(record.end(), sealed->begin(), sealed->end());
  put_raw("bad", record);
  EXPECT_EQ(get_text("bad"), "error: invalid utf-8 sequence from index 2");
}

TEST_F(VaultTest, AKeyOfTheWrongLengthIsMovedAsideAndReplaced) {
  // One byte below and one above the right length.
  for (size_t length : {31u, 33u}) {
    SCOPED_TRACE(length);
    // Starts each length with an empty root; otherwise the file set aside in the first round would
    // be counted in the second.
    fs::remove_all(root());
    ASSERT_TRUE(vault_set(root(), "a", "v").ok());
    const std::string odd(length, 'k');
    write_file(key_file(), odd);

    ::testing::internal::CaptureStderr();
    // This read is what moves the odd key aside and makes a new one, so the log line has to be
    // captured around it.
    const std::string got = get_text("a");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, "error: decrypt failed");  // sealed under the old key
    EXPECT_TRUE(log.starts_with("vault: vault.key held " + std::to_string(length) +
                                " bytes instead of 32; moved it to vault.key.invalid-"))
        << log;
    EXPECT_EQ(fs::file_size(key_file()), 32u);

    int kept = 0;
    for (const auto& e : fs::directory_iterator(root())) {
      if (e.path().filename().string().starts_with("vault.key.invalid-")) {
        ++kept;
        EXPECT_EQ(read_file(e.path()), odd);
      }
    }
    EXPECT_EQ(kept, 1);
  }
}

TEST_F(VaultTest, AKeyThatIsNoFileIsAnErrorNotReplaced) {
  // A directory at the key path can be opened but is not a regular file. It must stay in place,
  // and the set must stop before it writes any secrets.
  fs::create_directories(key_file());
  EXPECT_EQ(get_text("a"), "error: vault.key is not a regular file");
  EXPECT_FALSE(vault_set(root(), "a", "v").ok());
  EXPECT_TRUE(fs::is_directory(key_file()));
  EXPECT_FALSE(fs::exists(secrets_file()));
}

TEST_F(VaultTest, DeleteKeepsTheOtherEntries) {
  ASSERT_TRUE(vault_set(root(), "a", "1").ok());
  ASSERT_TRUE(vault_set(root(), "b", "2").ok());
  // Deleting a name that was never stored succeeds and leaves both entries alone.
  ASSERT_TRUE(vault_delete(root(), "missing").ok());
  ASSERT_TRUE(vault_delete(root(), "a").ok());
  EXPECT_EQ(get_text("a"), "none");
  EXPECT_EQ(get_text("b"), "2");
}

TEST_F(VaultTest, DeleteWithoutSecretsFileWritesAnEmptyObject) {
  fs::create_directories(root());
  ASSERT_TRUE(vault_delete(root(), "x").ok());
  EXPECT_EQ(read_file(secrets_file()), "{}");
  // A delete needs no decryption, so it makes no key.
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(VaultTest, ASecretsFileThatIsNoObjectOfTextsIsAnError) {
  fs::create_directories(root());
  struct Case {
    const char* text;
    const char* want_prefix;
  };
  // In order: text that breaks off, an array, an object whose value is a number, and a byte that
  // is not UTF-8.
  const Case cases[] = {
      {"{\"a\": ", "invalid JSON: "},
      {"[\"a\"]", "invalid type: "},
      {"{\"a\": 1}", "invalid type: "},
      {"\xff", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(secrets_file(), c.text);
    auto loaded = load_secrets_file(root());
    ASSERT_FALSE(loaded.ok());
    EXPECT_TRUE(loaded.error().message().starts_with(c.want_prefix)) << loaded.error().message();
    // The set loads the old file before saving, so it fails with the file unchanged rather than
    // starting a new vault over it.
    EXPECT_FALSE(vault_set(root(), "a", "v").ok());
    EXPECT_EQ(read_file(secrets_file()), c.text);  // a failed set leaves the file as it was
  }
}

// Without the lock two threads could load the same map, and the later save would drop the other's
// entry. No key exists at the start either, so the threads also compete to make it; reading every
// value back shows that they all sealed under the one that was kept.
TEST_F(VaultTest, ConcurrentSetsLoseNoEntry) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i] {
      EXPECT_TRUE(vault_set(root(), "k" + std::to_string(i), std::to_string(i)).ok());
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(get_text("k" + std::to_string(i)), std::to_string(i));
}

TEST_F(VaultTest, SetsFromTwoProcessesLoseNoEntry) {
  // Each process keeps its own lock for its threads; only a lock on the file itself keeps
  // two processes from reading, changing and writing the file over each other.
  ASSERT_TRUE(vault_key(root()).ok());
  constexpr int kEach = 60;
  std::vector<pid_t> children;
  for (const char* who : {"a", "b"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // An expectation that failed in the child would not reach the parent's results, so failures
      // are counted and passed on as the exit status. Leaving through _exit skips the destructors
      // and exit handlers copied from the parent.
      int failed = 0;
      for (int i = 0; i < kEach; ++i) {
        if (!vault_set(root(), who + std::to_string(i), std::to_string(i)).ok()) ++failed;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Result<SecretsMap> all = load_secrets_file(root());
  ASSERT_TRUE(all.ok());
  // The names run from a0 to a59 and from b0 to b59, so 120 entries remain if no save overwrote
  // another.
  EXPECT_EQ(all->size(), 2u * kEach);
}

TEST_F(VaultTest, AuditDigestsFollowTheKey) {
  const std::string text = "report body";
  const std::span<const uint8_t> message(reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
  auto first = hmac_sha256_hex(root(), message);
  auto again = hmac_sha256_hex(root(), message);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(first->sha256, crypto::sha256_hex(message));
  EXPECT_EQ(first->sha256, again->sha256);
  EXPECT_EQ(first->hmac, again->hmac);
  EXPECT_EQ(first->hmac.size(), 64u);

  // With the key file gone the next call makes a new key. The plain digest depends on the message
  // alone and stays the same, while the HMAC changes.
  fs::remove(key_file());
  auto after = hmac_sha256_hex(root(), message);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->sha256, first->sha256);
  EXPECT_NE(after->hmac, first->hmac);
}

}  // namespace
}  // namespace tess::store
