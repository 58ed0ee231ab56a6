/*
 * Exercises the state over an in-memory database: its starting values, the clean-up of the gateway
 * address, and what a failure mark on a lock does to different readers. A marked gateway lock
 * reads as no gateway. A marked database lock refuses callers that ask for an unmarked one, while
 * the setting accessors carry on. Each test builds its own state, so a mark left by one cannot
 * reach another.
 */
#include "store/app_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "store/db/settings.h"

namespace tess::store {
namespace {

// Creates just the settings table, the only one these tests touch. The HTTP client and the
// embedding engine are null because no test here uses them.
std::shared_ptr<AppState> memory_state(std::string gateway = "") {
  auto conn = sqlite::Connection::open_memory();
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE(conn->exec("CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)").ok());
  return new_app_state(std::move(conn).value(), "/data", std::move(gateway), nullptr, nullptr);
}

TEST(AppState, StartsOnlineIdleAndEmpty) {
  auto state = memory_state();
  EXPECT_EQ(state->data_dir, "/data");
  EXPECT_TRUE(state->online.load());
  EXPECT_FALSE(state->chat_cancel.load());
  EXPECT_EQ(indexing::index_state_word(state->index_control), "idle");
  EXPECT_EQ(state->vector_cache.generation(), 1u);
  EXPECT_TRUE(state->watchers.lock()->empty());
  // The permit is a temporary, released at the end of the statement; the check shows only that
  // nobody held the lock at the start.
  EXPECT_TRUE(state->index_run_lock.try_acquire().has_value());
  EXPECT_TRUE(state->identity_refresh_lock.try_acquire().has_value());
}

TEST(GatewayBaseUrl, StripsTheApiPath) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"  https://gw.test/api/v1/ ", "https://gw.test"},
      {"https://gw.test/v1", "https://gw.test"},
      {"https://gw.test/v1/api/v1", "https://gw.test"},         // both go
      {"https://gw.test/api/v1/v1", "https://gw.test/api/v1"},  // "/api/v1" is tested first
      {"https://gw.test/API/V1", "https://gw.test/API/V1"},     // exact, case-sensitive
      {"https://gw.test/base//", "https://gw.test/base"},
      {"\u3000https://gw.test\u00a0", "https://gw.test"},  // Unicode white space
      {"", ""},
      {"///", ""},
      {"/api/v1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_gateway_url(c.in), c.want);
    // Runs the same case through the state, which shows that the constructor stores the raw text
    // and the read trims it.
    EXPECT_EQ(gateway_base_url(*memory_state(c.in)), c.want);
  }
}

TEST(GatewayBaseUrl, AMarkedLockReadsAsUnset) {
  auto state = memory_state("https://gw.test");
  // The guard is gone by the end of this statement, but the mark stays with the lock, so the next
  // reader finds it.
  state->gateway_url.lock().mark_failed();
  EXPECT_EQ(gateway_base_url(*state), "");
}

TEST(AppStateDatabaseLock, AFailedHolderMarksItForTheRestOfTheProcess) {
  auto state = memory_state();
  ASSERT_TRUE(store_client_config(*state, "{\"a\":1}").ok());
  try {
    auto db = state->db.lock();
    ASSERT_TRUE(db->exec("INSERT INTO settings VALUES('half', 'done')").ok());
    // Thrown while the guard is alive: unwinding destroys it, and that is how the lock learns that
    // its holder failed.
    throw std::runtime_error("the command failed half-way");
  } catch (const std::runtime_error&) {
  }

  // The refusing users answer with the poisoned text, every time...
  for (int i = 0; i < 2; ++i) {
    auto refused = state->db.lock_unpoisoned();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "poisoned lock: another task failed inside");
  }
  // ...while the others go on with the connection.
  EXPECT_EQ(client_config_setting(*state), "{\"a\":1}");
  ASSERT_TRUE(store_client_config(*state, "{\"b\":2}").ok());
  EXPECT_EQ(client_config_setting(*state), "{\"b\":2}");
  // Taken only after the accessors above have run, since they lock the database themselves and
  // would wait on a guard held here.
  auto db = state->db.lock();
  EXPECT_TRUE(db.poisoned());
  // The insert ran outside a transaction, so the failure did not undo it: the mark warns of
  // half-done work and rolls nothing back.
  EXPECT_EQ(get_setting(*db, "half", ""), "done");
}

TEST(AppStateSettings, MissingSettingsReadAsEmpty) {
  auto state = memory_state();
  EXPECT_EQ(client_config_setting(*state), "");
}

}  // namespace
}  // namespace tess::store
