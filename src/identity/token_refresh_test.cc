/*
 * Exercises the configuration fetch, the refresh grant and the freshness checks against a loopback
 * HTTP server that plays both the gateway and the identity center. A test typically stores tokens
 * at a chosen distance from `kNow`, sets the answer of the token endpoint, makes one call and then
 * compares the stored secrets and settings with the grant bodies the server recorded. The handlers
 * run on the server's threads, so what they share with the test body goes through `mu_` or an
 * atomic. Answers stay in force until they are replaced, which lets one test walk through several
 * replies.
 */
#include "identity/token_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "identity/identity_state.h"
#include "identity/instant.h"
#include "identity/testing/identity_fixture.h"
#include "platform/testing/fake_shell.h"
#include "records/record_json.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::identity {
namespace {

using testing::make_jwt;
using namespace std::chrono;

constexpr int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

// The gateway and the identity center on one loopback server.
class TokenRefreshTest : public testing::IdentityStateTest {
 protected:
  // The handlers are registered before the server starts, and the state and `issuer_` are built
  // afterwards because both need the URL of the running server.
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/api/v1/system/client-config", [this](const httplib::Request&, httplib::Response& res) {
      ++config_calls_;
      std::lock_guard lock(mu_);
      res.status = config_status_;
      res.set_content(config_body_, "application/json");
    });
    s.Post("/realms/t/protocol/openid-connect/token",
           [this](const httplib::Request& req, httplib::Response& res) {
             // Runs before `mu_` is taken because the callback may call `grants()` and
             // `answer_tokens()`, which lock the same non-recursive mutex. It also runs before the
             // body is recorded, so during the first request `grants()` is still empty, and an
             // answer set by the callback already applies to the current request.
             if (on_grant_) on_grant_();
             std::lock_guard lock(mu_);
             grants_.push_back(req.body);
             res.status = token_status_;
             res.set_content(token_body_, "application/json");
           });
    s.Post("/moved/protocol/openid-connect/token",
           [](const httplib::Request&, httplib::Response& res) {
             // A 307 makes a following client repeat the POST with its body, so a followed
             // redirect would show up in `grants_`.
             res.set_redirect("/realms/t/protocol/openid-connect/token", 307);
           });
    ASSERT_GT(server_.start(), 0);
    make_state(server_.url(""));
    issuer_ = server_.url("/realms/t");
    // No-break and ideographic spaces count as white space like the ASCII ones.
    config_body_ = Json{{"identityIssuer", "\xC2\xA0" + issuer_ + "/ \xE3\x80\x80"},
                        {"identityClientId", " app\xC2\xA0"}}
                       .dump();
  }

  // The state's pooled connections must close before the server stops, or the server
  // waits out their keep-alive.
  void TearDown() override { state_.reset(); }

  // Stores both tokens and an expiry relative to `kNow`; a negative distance gives an expired
  // token, as -30 records 2025-12-31T23:59:30Z. Calling it again restores the old tokens, which
  // loops rely on to start each round alike.
  void sign_in(int64_t expires_in_from_now) {
    put_secret(kAccessTokenEntry, "old-access");
    put_secret(kRefreshTokenEntry, "old-refresh");
    set_setting("identity_expires_at",
                *format_utc_rfc3339(SystemTime{seconds{kNow + expires_in_from_now}}));
  }
  // Status and body change under one lock, so a handler cannot pair the new status with the old
  // body.
  void answer_tokens(int status, std::string body) {
    std::lock_guard lock(mu_);
    token_status_ = status;
    token_body_ = std::move(body);
  }
  // Returns a copy, so the caller can inspect it without holding `mu_`.
  std::vector<std::string> grants() {
    std::lock_guard lock(mu_);
    return grants_;
  }
  IdentityConfig config() const { return {issuer_, "app"}; }
  static SystemTime now() { return SystemTime{seconds{kNow}}; }

  // Destroyed before the inherited `state_`, since members of a derived class go first; hence the
  // explicit reset in `TearDown`.
  http::testing::LoopbackServer server_;
  std::string issuer_;
  std::mutex mu_;
  int config_status_ = 200;
  std::string config_body_;
  int token_status_ = 200;
  std::string token_body_;
  std::vector<std::string> grants_;
  // Read by the handler without `mu_`, so it has to be set before the call that sends a grant.
  std::function<void()> on_grant_;
  // Atomic because the handler counts before it takes `mu_`.
  std::atomic<int> config_calls_{0};
};

// The claims hold no `exp`, so the expiry of a refreshed token has to come from `expires_in` in
// the reply.
const std::string kNewAccess = make_jwt({{"sub", "u"}, {"email", "new@x.example"}});
// Must stay below `kNewAccess`: objects at namespace scope in one file are initialised in order of
// definition, and this one copies the token.
const std::string kFreshReply = Json{
    {"access_token", kNewAccess},
    {"refresh_token", "new-refresh"},
    {"expires_in", 300}}.dump();

// The served issuer is wrapped in a no-break space, a slash, a space and an ideographic space; all
// of them must go, leaving exactly `issuer_`.
TEST_F(TokenRefreshTest, FetchesTrimmedConfiguration) {
  auto got = fetch_identity_config(*state_);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got.value().identityIssuer, issuer_);
  EXPECT_EQ(got.value().identityClientId, "app");
}

// The 299 row shows that a 2xx status other than 200 passes the status check and fails only on the
// missing issuer. An issuer of " / " is empty once trimmed, so it counts as not configured rather
// than insecure.
TEST_F(TokenRefreshTest, ConfigurationFailures) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {503, "{}", "identity_config_unavailable: gateway returned 503 Service Unavailable"},
      {299, "{}", "identity_not_configured: The server has no identity center issuer configured"},
      {200, R"({"identityIssuer":" / ","identityClientId":"a"})",
       "identity_not_configured: The server has no identity center issuer configured"},
      {200, R"({"identityIssuer":"http://idp.example","identityClientId":"a"})",
       "identity_issuer_insecure: The server names an identity center without https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    {
      std::lock_guard lock(mu_);
      config_status_ = c.status;
      config_body_ = c.body;
    }
    auto got = fetch_identity_config(*state_);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
  // Only the error code is compared here, which leaves the wording of the message free.
  config_body_ = "not json";
  auto invalid = fetch_identity_config(*state_);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().code(), "identity_config_invalid");
}

// The grant checks the issuer itself, so a configuration that did not come from
// `fetch_identity_config` is refused with the same text.
TEST_F(TokenRefreshTest, GrantRefusesAnIssuerWithoutHttpsWithTheConfigurationText) {
  const GrantOutcome got =
      identity_refresh_grant(*state_, {"http://idp.example", "app"}, "refresh-1");
  const RefreshError* error = std::get_if<RefreshError>(&got);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, RefreshError::Kind::kFailed);
  EXPECT_EQ(error->text,
            "identity_issuer_insecure: The server names an identity center without https");
}

TEST_F(TokenRefreshTest, NoGatewayRejectsBeforeAnyRequest) {
  // Replaces the state made in `SetUp`; the server keeps running, so a request sent by mistake
  // would still be counted.
  make_state("");
  auto got = fetch_identity_config(*state_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "gateway_not_configured: Set the server URL in Settings first");
  EXPECT_EQ(config_calls_.load(), 0);
}

// The error code is compared case-sensitively, as "Invalid_grant" is no match. Even
// "invalid_grant" does not end the session when the description names another cause, such as
// "client mismatch"; an empty description does.
TEST(IsReauthError, Table) {
  struct Case {
    const char* error;
    const char* description;
    bool reauth;
  } cases[] = {
      {"invalid_grant", "", true},
      {"invalid_grant", "Token is not active", true},
      {"invalid_grant", "Session doesn't have required client", true},
      {"invalid_grant", "Stale token (NOT BEFORE)", true},
      {"invalid_grant", "Invalid refresh token", true},
      {"invalid_grant", "client mismatch", false},
      {"Invalid_grant", "", false},
      {"invalid_client", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.error) + " / " + c.description);
    EXPECT_EQ(is_reauth_error(c.error, c.description), c.reauth);
  }
}

TEST_F(TokenRefreshTest, NothingHappensWithoutTokens) {
  identity_refresh_check(*state_, now);
  EXPECT_EQ(config_calls_.load(), 0);
  EXPECT_TRUE(grants().empty());
  EXPECT_EQ(setting("identity_status"), "<unset>");
}

// 121 is the smallest whole number of seconds above the loop's limit of 120, so not even the
// configuration is requested.
TEST_F(TokenRefreshTest, LoopLeavesATokenWithMoreThan120SecondsAlone) {
  sign_in(121);
  identity_refresh_check(*state_, now);
  EXPECT_EQ(config_calls_.load(), 0);
  EXPECT_TRUE(grants().empty());
}

// 61 seconds lie within the loop's limit of 120, so the configuration is fetched once, but still
// above the refresh limit of 60, so no grant follows.
TEST_F(TokenRefreshTest, LoopFetchesConfigFrom120ButRefreshesAt60) {
  sign_in(61);
  identity_refresh_check(*state_, now);
  EXPECT_EQ(config_calls_.load(), 1);
  EXPECT_TRUE(grants().empty());
  EXPECT_EQ(secret(kAccessTokenEntry), "old-access");
}

// 60 is the inclusive edge of the refresh limit and -30 an expiry already past. Each round signs
// in afresh, so both send "old-refresh".
TEST_F(TokenRefreshTest, DueTokenIsRefreshedAndStored) {
  for (int64_t left : {60, -30}) {
    SCOPED_TRACE(left);
    sign_in(left);
    answer_tokens(200, kFreshReply);
    identity_refresh_check(*state_, now);
    EXPECT_EQ(secret(kAccessTokenEntry), kNewAccess);
    EXPECT_EQ(secret(kRefreshTokenEntry), "new-refresh");
    EXPECT_EQ(setting("identity_status"), "authenticated");
    EXPECT_EQ(setting("identity_email"), "new@x.example");
  }
  ASSERT_EQ(grants().size(), 2u);
  // Comparing the whole body pins the parameter names, their order and the absence of extra
  // parameters.
  EXPECT_EQ(grants()[0], "grant_type=refresh_token&client_id=app&refresh_token=old-refresh");
}

// Only a refresh token is stored: neither a missing expiry nor a missing access token keeps the
// grant from being sent.
TEST_F(TokenRefreshTest, MissingExpiryRefreshesAtOnce) {
  put_secret(kRefreshTokenEntry, "r");
  answer_tokens(200, kFreshReply);
  EXPECT_EQ(ensure_fresh_identity_token(*state_, config(), now), "authenticated");
  EXPECT_EQ(grants().size(), 1u);
}

// The expiry becomes an empty text, not an absent setting. With the identity tokens gone, the
// bearer token falls back to the gateway access key, which the clearing must leave in place.
TEST_F(TokenRefreshTest, EndedSessionClearsTheIdentity) {
  sign_in(10);
  put_secret(kGatewayAccessKeyEntry, "key");
  answer_tokens(400, R"({"error":"invalid_grant","error_description":"Session not active"})");
  EXPECT_EQ(ensure_fresh_identity_token(*state_, config(), now), "reauth-required");
  EXPECT_FALSE(has_identity_tokens(*state_));
  EXPECT_EQ(setting("identity_status"), "reauth-required");
  EXPECT_EQ(setting("identity_expires_at"), "");
  EXPECT_EQ(service_bearer_token(*state_), "key");
}

// The rows cover a refusal that does not end the session, a server error, a 200 that is not JSON
// and a 200 whose JSON lacks `access_token`. The refresh token must survive each of them so that a
// later attempt can succeed.
TEST_F(TokenRefreshTest, FailuresMarkOfflineAndKeepTokens) {
  struct Case {
    int status;
    const char* body;
  } cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"client mismatch"})"},
      {500, "oops"},
      {200, "not json"},
      {200, R"({"token":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    sign_in(0);
    answer_tokens(c.status, c.body);
    EXPECT_EQ(ensure_fresh_identity_token(*state_, config(), now), "offline");
    EXPECT_EQ(secret(kRefreshTokenEntry), "old-refresh");
    EXPECT_EQ(setting("identity_status"), "offline");
  }
}

TEST_F(TokenRefreshTest, UnreachableIdentityCenterIsOffline) {
  sign_in(0);
  IdentityConfig gone{"http://127.0.0.1:1", "app"};
  EXPECT_EQ(ensure_fresh_identity_token(*state_, gone, now), "offline");
  EXPECT_EQ(secret(kAccessTokenEntry), "old-access");
}

TEST_F(TokenRefreshTest, TokenReplyAfterARedirectIsNotTrusted) {
  sign_in(0);
  // The redirect's target would answer with usable tokens, so following it would change the stored
  // access token and record a grant.
  answer_tokens(200, kFreshReply);
  IdentityConfig moved{server_.url("/moved"), "app"};
  EXPECT_EQ(ensure_fresh_identity_token(*state_, moved, now), "offline");
  EXPECT_TRUE(grants().empty());
  EXPECT_EQ(secret(kAccessTokenEntry), "old-access");
}

// Unlike a session ended by the identity center, a missing refresh token changes the answer but
// does not erase the access token.
TEST_F(TokenRefreshTest, NoRefreshTokenAsksForReauthButKeepsTokens) {
  put_secret(kAccessTokenEntry, "a");
  EXPECT_EQ(ensure_fresh_identity_token(*state_, config(), now), "reauth-required");
  EXPECT_EQ(secret(kAccessTokenEntry), "a");
  EXPECT_TRUE(grants().empty());
}

// With 3000 seconds left neither limit is reached, so the single grant shows that the command
// skips the freshness check.
TEST_F(TokenRefreshTest, AuthRefreshForcesAFreshToken) {
  sign_in(3000);
  answer_tokens(200, kFreshReply);
  auto got = auth_refresh(*state_);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // `auth_refresh` takes no clock, so the expected expiry is read back from the setting instead of
  // being computed from `kNow`.
  EXPECT_EQ(record_to_json(got.value()),
            R"({"status":"refreshed","email":"new@x.example","expiresAt":")" +
                setting("identity_expires_at") + "\"}");
  EXPECT_EQ(grants().size(), 1u);
}

TEST_F(TokenRefreshTest, AuthRefreshErrors) {
  auto signed_out = auth_refresh(*state_);
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error().message(), "identity_signed_out: Sign in first");

  sign_in(3000);
  answer_tokens(400, R"({"error":"invalid_request","error_description":"bad"})");
  auto deferred = auth_refresh(*state_);
  ASSERT_FALSE(deferred.ok());
  EXPECT_EQ(deferred.error().message(), "identity_refresh_deferred: invalid_request: bad");
  EXPECT_EQ(setting("identity_status"), "offline");

  // There is no new sign-in before this call: it depends on the deferred failure above having kept
  // the tokens.
  answer_tokens(400, R"({"error":"invalid_grant"})");
  auto ended = auth_refresh(*state_);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message(),
            "identity_reauth_required: Your session expired; sign in again");
  EXPECT_FALSE(has_identity_tokens(*state_));
  EXPECT_EQ(setting("identity_status"), "reauth-required");
}

TEST_F(TokenRefreshTest, SignInDuringARejectedRefreshGetsOneMoreAttempt) {
  sign_in(0);
  answer_tokens(400, R"({"error":"invalid_grant"})");
  // A device sign-in stores its tokens while the old refresh token is on the wire; the
  // identity center accepts only the new one.
  on_grant_ = [this] {
    // On the first grant the new refresh token is stored while the rejection is still being sent;
    // on the second the answer switches to success. This runs on a server thread while the refresh
    // holds its lock, so `put_secret` must not need that lock.
    if (grants().empty()) {
      put_secret(kRefreshTokenEntry, "signed-in-refresh");
    } else {
      answer_tokens(200, kFreshReply);
    }
  };
  EXPECT_EQ(ensure_fresh_identity_token(*state_, config(), now), "authenticated");
  ASSERT_EQ(grants().size(), 2u);
  EXPECT_NE(grants()[1].find("refresh_token=signed-in-refresh"), std::string::npos);
  EXPECT_EQ(secret(kAccessTokenEntry), kNewAccess);
}

TEST_F(TokenRefreshTest, FocusRefreshUsesTheManagedState) {
  platform::testing::FakeShell shell;
  identity_refresh_on_focus(shell);  // nothing managed yet: nothing happens
  ASSERT_TRUE(shell.manage(state_));
  // Without a recorded expiry the token is due at once, so the result does not depend on the real
  // clock used here.
  put_secret(kRefreshTokenEntry, "old-refresh");
  answer_tokens(200, kFreshReply);
  identity_refresh_on_focus(shell);
  EXPECT_EQ(grants().size(), 1u);
  EXPECT_EQ(secret(kAccessTokenEntry), kNewAccess);
}

}  // namespace
}  // namespace tess::identity
