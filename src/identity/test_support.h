// Shared fixture of the identity tests: an application state over a fresh data root and a
// prepared database, plus small shortcuts for settings, vault entries and test tokens.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/json.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/testing/temp_dir.h"
#include "store/vault.h"
#include "wrap/crypto/base64.h"
#include "wrap/crypto/crypto.h"
#include "wrap/http/http.h"

namespace tess::identity::testing {

inline std::string base64url(std::string_view bytes) {
  return crypto::base64url_encode(crypto::as_bytes(bytes));
}

// An unsigned JWT with the given payload.
inline std::string make_jwt(const Json& payload) {
  return "eyJhbGciOiJub25lIn0." + base64url(payload.dump()) + ".sig";
}

class IdentityStateTest : public ::testing::Test {
 protected:
  void SetUp() override { make_state(""); }

  void make_state(const std::string& gateway) {
    state_.reset();
    // An in-memory database keeps the tests off the disk's sync latency.
    auto conn = sqlite::Connection::open_memory();
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    ASSERT_TRUE(store::prepare_database(conn.value()).ok());
    auto client = http::build_client({});
    ASSERT_TRUE(client.ok());
    state_ =
        store::new_app_state(std::move(conn).value(), dir_.path() / "root", gateway,
                             std::make_shared<http::Client>(std::move(client).value()), nullptr);
  }

  std::string setting(const std::string& key) {
    auto db = state_->db.lock();
    return store::get_setting(*db, key, "<unset>");
  }
  void put_setting(const std::string& key, const std::string& value) {
    auto db = state_->db.lock();
    ASSERT_TRUE(store::set_setting(*db, key, value).ok());
  }
  std::optional<std::string> secret(std::string_view name) {
    auto got = store::vault_get(state_->data_dir, name);
    EXPECT_TRUE(got.ok());
    return got.ok() ? got.value() : std::nullopt;
  }
  void put_secret(std::string_view name, std::string_view value) {
    ASSERT_TRUE(store::vault_set(state_->data_dir, name, value).ok());
  }

  store::testing::TempDir dir_;
  std::shared_ptr<store::AppState> state_;
};

}  // namespace tess::identity::testing
