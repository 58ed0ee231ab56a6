/*
 * Exercises token storage, expiry reading, sign-out and the broken-lock paths. Each test calls the
 * functions on the fixture's state, then reads settings and vault entries back through the
 * fixture's helpers. All stored replies use one fixed arrival time, so expected expiry texts can
 * be written out in full.
 */
#include "identity/identity_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "identity/instant.h"
#include "identity/testing/identity_fixture.h"

namespace tess::identity {
namespace {

using testing::make_jwt;
using namespace std::chrono;

class StoreTokensTest : public testing::IdentityStateTest {
 protected:
  // This is 2026-01-01T00:00:00.500Z. The half second marks expiries counted from now, since one
  // taken from an exp claim has no fraction.
  const SystemTime now_ = SystemTime{seconds{1767225600}} + milliseconds{500};
};

TEST_F(StoreTokensTest, ExpiryFollowsExpiresInThenExpThenOneHour) {
  // This exp is exactly one hour after the whole second of now_, so only the missing .500 tells it
  // from the one-hour fallback.
  const std::string with_exp = make_jwt(R"({"sub":"u","exp":1767229200})");
  const std::string without_exp = make_jwt(R"({"sub":"u","email":"e@x.example"})");
  struct Case {
    std::string token;
    std::optional<int64_t> expires_in;
    const char* stored;
  } cases[] = {
      {without_exp, 300, "2026-01-01T00:05:00.500+00:00"},
      {without_exp, 0, "2026-01-01T00:00:00.500+00:00"},
      {with_exp, std::nullopt, "2026-01-01T01:00:00+00:00"},
      {make_jwt(R"({"sub":"u","exp":1152921504606846976})"), std::nullopt,
       "2026-01-01T01:00:00.500+00:00"},
      {without_exp, std::nullopt, "2026-01-01T01:00:00.500+00:00"},
  };
  // The rows share one state and run in order. The row with the huge exp lies beyond year 9999 and
  // falls back to one hour.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto claims = store_identity_tokens(*state_, {c.token, "r", c.expires_in}, now_);
    ASSERT_TRUE(claims.ok()) << claims.error().message();
    EXPECT_EQ(setting("identity_expires_at"), c.stored);
    EXPECT_EQ(setting("identity_status"), "authenticated");
    EXPECT_EQ(secret(kAccessTokenEntry), c.token);
  }
  // Holds because the last row's token carries this e-mail.
  EXPECT_EQ(setting("identity_email"), "e@x.example");
}

TEST_F(StoreTokensTest, UndecodableTokenKeepsEarlierClaims) {
  ASSERT_TRUE(
      store_identity_tokens(*state_, {make_jwt(R"({"sub":"u1","email":"m"})"), "r1", 60}, now_)
          .ok());
  const std::string before = setting("identity_expires_at");
  // A different status beforehand shows that the first pass writes it even though the claims are
  // skipped.
  set_setting("identity_status", "offline");
  // The second token names u2 but has a padded payload, which the decoder refuses. Were it
  // accepted, the subject check below would fail.
  for (const std::string& token :
       {std::string("opaque-token"), "h." + testing::base64url(R"({"sub":"u2"})") + "=.s"}) {
    SCOPED_TRACE(token);
    // The 999 seconds would move the stored expiry if the settings were written.
    ASSERT_TRUE(store_identity_tokens(*state_, {token, std::nullopt, 999}, now_).ok());
    EXPECT_EQ(secret(kAccessTokenEntry), token);
    EXPECT_EQ(secret(kRefreshTokenEntry), "r1");  // a reply without one keeps the stored one
    EXPECT_EQ(setting("identity_sub"), "u1");
    EXPECT_EQ(setting("identity_email"), "m");
    EXPECT_EQ(setting("identity_expires_at"), before);
    EXPECT_EQ(setting("identity_status"), "authenticated");
  }
}

TEST_F(StoreTokensTest, ReadsExpiryWithOffsetAndBlanks) {
  set_setting("identity_expires_at", " 2026-01-01T00:00:00+01:00 ");
  // Midnight at +01:00 is 1767225600 - 3600 = 1767222000.
  EXPECT_EQ(read_identity_expiry(*state_), 1767222000);
  set_setting("identity_expires_at", "2026-01-01");
  EXPECT_FALSE(read_identity_expiry(*state_));
  // A bare date is no instant, yet the text reader still returns it.
  EXPECT_EQ(read_identity_expires_at_text(*state_), "2026-01-01");
}

TEST_F(StoreTokensTest, ClearIdentityKeepsInviteAndAccessKey) {
  // All six entries are filled so that the two survivors show what sign-out leaves alone.
  for (std::string_view entry : {kAccessTokenEntry, kRefreshTokenEntry, kDeviceCodeEntry,
                                 kDeviceVerifierEntry, kInviteTokenEntry, kGatewayAccessKeyEntry}) {
    put_secret(entry, "v");
  }
  set_setting("identity_sub", "u");
  set_setting("identity_last_error", "{}");
  EXPECT_TRUE(has_identity_tokens(*state_));
  clear_identity(*state_);
  EXPECT_FALSE(has_identity_tokens(*state_));
  EXPECT_FALSE(secret(kDeviceCodeEntry));
  EXPECT_FALSE(secret(kDeviceVerifierEntry));
  EXPECT_EQ(secret(kInviteTokenEntry), "v");
  EXPECT_EQ(service_bearer_token(*state_), "v");
  EXPECT_EQ(setting("identity_sub"), "");
  EXPECT_EQ(setting("identity_last_error"), "");
  EXPECT_EQ(setting("identity_status"), "signed-out");
}

TEST_F(StoreTokensTest, RefreshTokenAloneCountsAsSignedIn) {
  EXPECT_FALSE(has_identity_tokens(*state_));
  // An empty entry still counts, because presence is tested and not content.
  put_secret(kRefreshTokenEntry, "");
  EXPECT_TRUE(has_identity_tokens(*state_));
  EXPECT_FALSE(read_identity_access_token(*state_));
  auto missing = require_identity_token(std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "identity_token_missing: Sign in again");
}

TEST_F(StoreTokensTest, BrokenStoreLockSkipsStatusWrites) {
  {
    // The inner scope releases the lock before the calls below take it; the failed mark outlives
    // the guard.
    auto db = state_->db.lock();
    db.mark_failed();
  }
  set_identity_status(*state_, "offline");
  // The fixture answers "<unset>" for a missing row, so nothing was written.
  EXPECT_EQ(setting("identity_status"), "<unset>");
  set_setting("identity_expires_at", "2026-01-01T00:00:00Z");
  EXPECT_FALSE(read_identity_expiry(*state_));
  // The raw text is still readable where the parsed expiry is not.
  EXPECT_EQ(read_identity_expires_at_text(*state_), "2026-01-01T00:00:00Z");
  EXPECT_TRUE(save_device_interval(state_->db.lock(), 5).ok());
  EXPECT_EQ(setting("identity_device_interval"), "<unset>");
}

}  // namespace
}  // namespace tess::identity
