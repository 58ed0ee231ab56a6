// The fixture of the identity tests: the test state with the shared HTTP client, plus
// shortcuts for vault entries and test tokens.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/app_state.h"
#include "store/testing/test_state.h"
#include "store/vault.h"
#include "wrap/crypto/base64.h"
#include "wrap/crypto/crypto.h"
#include "wrap/http/http.h"

namespace tess::identity::testing {

inline std::string base64url(std::string_view bytes) {
  return crypto::base64url_encode(crypto::as_bytes(bytes));
}

// An unsigned JWT with the given payload (JSON text).
inline std::string make_jwt(std::string_view payload_json) {
  return "eyJhbGciOiJub25lIn0." + base64url(payload_json) + ".sig";
}

class IdentityStateTest : public ::testing::Test, protected store::testing::TestState {
 protected:
  void SetUp() override { make_state(""); }

  // A state with the shared HTTP client and this gateway, over the same database.
  void make_state(const std::string& gateway) {
    auto client = http::build_client({});
    ASSERT_TRUE(client.ok()) << client.error().message();
    reopen({.gateway_url = gateway,
            .http_client = std::make_shared<http::Client>(std::move(client).value()),
            .embed_engine = nullptr});
  }

  std::optional<std::string> secret(std::string_view name) {
    auto got = store::vault_get(state_->data_dir, name);
    EXPECT_TRUE(got.ok());
    return got.ok() ? got.value() : std::nullopt;
  }
  void put_secret(std::string_view name, std::string_view value) {
    ASSERT_TRUE(store::vault_set(state_->data_dir, name, value).ok());
  }
};

}  // namespace tess::identity::testing
