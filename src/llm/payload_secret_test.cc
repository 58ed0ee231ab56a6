/*
 * Checks where the payload secret is taken from and what a load leaves behind in the vault and in
 * the settings row. The tests build a temporary state, fill one or both stores, load through the
 * helper or ask for the status, and then look at both stores again. Failures are provoked through
 * the vault's own files and by marking the database lock.
 */
#include "llm/payload_secret.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "store/app_state.h"
#include "store/testing/test_state.h"
#include "store/vault.h"

namespace tess::llm {
namespace {

namespace fs = std::filesystem;
using store::testing::TestState;

std::optional<std::string> in_vault(const TestState& f) {
  Result<std::optional<std::string>> got = store::vault_get(f.root(), kPayloadSecretKey);
  EXPECT_TRUE(got.ok()) << got.error().message();
  return got.ok() ? *got : std::nullopt;
}

// On failure it returns "<error>", a text that no test stores as a secret, so the caller's
// comparison fails as well.
std::string load(const TestState& f, MarkedLock marked = MarkedLock::kRefuse) {
  Result<std::string> secret = load_payload_secret(f.state(), marked);
  EXPECT_TRUE(secret.ok()) << secret.error().message();
  return secret.ok() ? *secret : "<error>";
}

TEST(PayloadSecret, TheVaultComesFirstThenAnOlderRowThenTheBuildDefault) {
  const std::string fallback(default_payload_secret());
  struct Case {
    const char* name;
    std::optional<std::string> vault;
    std::optional<std::string> row;
    std::string want;
    std::optional<std::string> vault_after;
    std::string row_after;
  };
  // The columns are vault, row, wanted secret, vault afterwards and row afterwards. In the fourth
  // case the vault holds two spaces, so " r1 " is used, replaces the blank entry with its own
  // blanks kept, and its row is deleted. In the last two cases nothing is usable, so neither store
  // is changed.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, fallback, std::nullopt, "<unset>"},
      {"the vault alone", " v1 ", std::nullopt, " v1 ", " v1 ", "<unset>"},
      {"the vault over a row", "v1", "r1", "v1", "v1", "<unset>"},
      {"a blank vault entry lets the row through", "  ", " r1 ", " r1 ", " r1 ", "<unset>"},
      {"a blank row is no secret", std::nullopt, " \t", fallback, std::nullopt, " \t"},
      {"an empty vault entry and an empty row", "", "", fallback, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case, so no secret carries over to the next one.
    TestState f;
    if (c.vault) {
      ASSERT_TRUE(store::vault_set(f.root(), kPayloadSecretKey, *c.vault).ok());
    }
    if (c.row) f.set_setting(std::string(kPayloadSecretKey), *c.row);
    EXPECT_EQ(load(f), c.want);
    EXPECT_EQ(in_vault(f), c.vault_after);
    // "<unset>" stands for a row that does not exist, which keeps a deleted row apart from an
    // empty one.
    EXPECT_EQ(f.setting(std::string(kPayloadSecretKey)), c.row_after);
  }
}

TEST(PayloadSecret, AnOlderRowIsMovedIntoTheVaultOnce) {
  TestState f;
  f.set_setting("payload_secret", "older-store-secret");
  EXPECT_EQ(load(f), "older-store-secret");
  EXPECT_EQ(in_vault(f), std::optional<std::string>("older-store-secret"));
  EXPECT_EQ(f.setting("payload_secret"), "<unset>");
  EXPECT_EQ(load(f), "older-store-secret");  // now from the vault
}

TEST(PayloadSecret, AFailingVaultLosesNothing) {
  {
    SCOPED_TRACE("the vault cannot be written");
    TestState f;
    ASSERT_TRUE(store::vault_get(f.root(), "made-the-key").ok());
    fs::remove(f.root() / store::kSecretsLockFile);
    // A directory where the lock file belongs keeps the vault from taking the row. The load must
    // still return the secret and leave the row as its only copy.
    fs::create_directory(f.root() / store::kSecretsLockFile);
    f.set_setting("payload_secret", "row-secret");
    EXPECT_EQ(load(f), "row-secret");
    EXPECT_EQ(f.setting("payload_secret"), "row-secret");
    // Removing the empty directory clears the obstacle, and the next load completes the move
    // without further help.
    fs::remove(f.root() / store::kSecretsLockFile);
    EXPECT_EQ(load(f), "row-secret");  // moved once the vault works again
    EXPECT_EQ(f.setting("payload_secret"), "<unset>");
    EXPECT_EQ(in_vault(f), std::optional<std::string>("row-secret"));
  }
  {
    SCOPED_TRACE("the vault cannot be read");
    TestState f;
    tess::testing::write_file(f.root() / store::kSecretsFile, "not json");
    f.set_setting("payload_secret", "row-secret");
    EXPECT_EQ(load(f), "row-secret");
    EXPECT_EQ(f.setting("payload_secret"), "row-secret");
    // The unreadable file must stay byte for byte as it was; writing the row's secret there would
    // replace whatever it held.
    EXPECT_EQ(tess::testing::read_file(f.root() / store::kSecretsFile), "not json");
  }
}

TEST(PayloadSecret, AMarkedLockIsRefusedOrTakenOver) {
  TestState f;
  // The vault holds a usable secret, so the refusal below comes from the marked lock alone.
  ASSERT_TRUE(store::vault_set(f.root(), kPayloadSecretKey, "v1").ok());
  f.state().db.lock().mark_failed();
  Result<std::string> refused = load_payload_secret(f.state(), MarkedLock::kRefuse);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "poisoned lock: another task failed inside");
  EXPECT_EQ(load(f, MarkedLock::kTakeOver), "v1");
}

TEST(PayloadSecret, TheStatusSaysWhetherOneIsSetAndNeverWhichOne) {
  TestState f;
  // buildDefault is worked out from the build, so the test holds with and without a default
  // secret.
  const Json none = {{"buildDefault", !default_payload_secret().empty()}, {"set", false}};
  EXPECT_EQ(*payload_secret_status(f.state()), none);
  f.set_setting("payload_secret", "row-secret");
  // The status call itself moves the row, as the vault and row checks below confirm.
  Result<Json> moved = payload_secret_status(f.state());
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ((*moved)["set"], true);
  // Searches the whole serialized status, so the secret would be noticed under any key.
  EXPECT_EQ(moved->dump().find("row-secret"), std::string::npos);
  EXPECT_EQ(in_vault(f), std::optional<std::string>("row-secret"));
  EXPECT_EQ(f.setting("payload_secret"), "<unset>");
  f.state().db.lock().mark_failed();  // a status is still given
  EXPECT_EQ((*payload_secret_status(f.state()))["set"], true);
}

}  // namespace
}  // namespace tess::llm
