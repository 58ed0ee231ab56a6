/*
 * Drives the sign-in against a loopback server that plays both the gateway and the identity
 * center. Each test sets the canned answers, calls the start or the poll, then checks the returned
 * record, the vault entries and settings left behind, and the body the server last received. Poll
 * tests put the vault entries in place themselves, so they need no start first.
 */
#include "identity/device_sign_in.h"

#include <gtest/gtest.h>

#include <mutex>

#include "identity/identity_state.h"
#include "identity/testing/identity_fixture.h"
#include "records/record_json.h"
#include "wrap/crypto/crypto.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::identity {
namespace {

using testing::make_jwt;

class DeviceSignInTest : public testing::IdentityStateTest {
 protected:
  // Routes are registered before the server starts, while the issuer is known only afterwards.
  // That works because the config handler reads issuer_ when a request arrives. The state comes
  // last, as it needs the server's address.
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/api/v1/system/client-config", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(Json{{"identityIssuer", issuer_}, {"identityClientId", "app"}}.dump(),
                      "application/json");
    });
    // The answer is passed by reference to the member, so a later set() changes what this route
    // returns.
    s.Post(
        "/idp/protocol/openid-connect/auth/device",
        [this](const httplib::Request& req, httplib::Response& res) { reply(req, res, device_); });
    s.Post(
        "/idp/protocol/openid-connect/token",
        [this](const httplib::Request& req, httplib::Response& res) { reply(req, res, token_); });
    s.Post("/api/v1/auth/session", [this](const httplib::Request& req, httplib::Response& res) {
      reply(req, res, session_);
    });
    ASSERT_GT(server_.start(), 0);
    issuer_ = server_.url("/idp");
    make_state(server_.url(""));
  }
  // The state belongs to the base class and would outlive server_, a member of this class;
  // resetting it here ends it while the server still exists.
  void TearDown() override { state_.reset(); }

  // One route's canned reply, with the body of the latest request kept for checks. The default {}
  // is valid JSON without any of the expected members.
  struct Answer {
    int status = 200;
    std::string body = "{}";
    std::string last_request;
  };
  void reply(const httplib::Request& req, httplib::Response& res, Answer& answer) {
    // Handlers run on the server's threads while the test thread changes the answers through
    // set().
    std::lock_guard lock(mu_);
    answer.last_request = req.body;
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  }
  void set(Answer& answer, int status, std::string body) {
    std::lock_guard lock(mu_);
    answer.status = status;
    answer.body = std::move(body);
  }

  http::testing::LoopbackServer server_;
  std::string issuer_;
  std::mutex mu_;
  Answer device_, token_, session_;
};

TEST(NewPkcePair, ChallengeIsTheVerifiersDigest) {
  PkcePair pair = new_pkce_pair();
  EXPECT_EQ(pair.verifier.size(), 64u);
  // 32 digest bytes take 43 base64url characters without padding; with it there would be 44.
  EXPECT_EQ(pair.challenge.size(), 43u);
  EXPECT_EQ(pair.verifier.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second pair must differ, so the verifier is not fixed.
  EXPECT_NE(new_pkce_pair().verifier, pair.verifier);
}

TEST_F(DeviceSignInTest, InviteLengthCountsCharacters) {
  // One character below the minimum of 20.
  auto short_code = auth_device_start(*state_, std::string(19, 'a'));
  ASSERT_FALSE(short_code.ok());
  EXPECT_EQ(short_code.error().message(),
            "invite_invalid_format: The invitation code must be 20-200 characters");
  // The length check failed before the device endpoint was asked.
  EXPECT_TRUE(device_.last_request.empty());

  std::string cyrillic;
  // Each round adds one letter of two bytes, so the code has 200 characters but 400 bytes. A byte
  // count would refuse it.
  for (int i = 0; i < 200; ++i) cyrillic += "\xD0\x96";
  set(device_, 200, R"({"device_code":"dc","user_code":"UC"})");
  ASSERT_TRUE(auth_device_start(*state_, cyrillic).ok());
  EXPECT_EQ(secret(kInviteTokenEntry), cyrillic);
  // 23 characters with the spaces and 20 without; the trimmed form is both counted and stored.
  ASSERT_TRUE(auth_device_start(*state_, "  " + std::string(20, 'b') + " ").ok());
  EXPECT_EQ(secret(kInviteTokenEntry), std::string(20, 'b'));
  // No-break and ideographic spaces around a pasted code are white space too.
  ASSERT_TRUE(auth_device_start(*state_, "\xC2\xA0" + std::string(20, 'c') + "\xE3\x80\x80").ok());
  EXPECT_EQ(secret(kInviteTokenEntry), std::string(20, 'c'));
  ASSERT_TRUE(auth_device_start(*state_, std::nullopt).ok());
  // The start without a code has deleted the one stored just before.
  EXPECT_FALSE(secret(kInviteTokenEntry));
}

TEST_F(DeviceSignInTest, StartAppliesFallbacks) {
  set(device_, 200, R"({"device_code":"dc","user_code":"AB-CD","interval":2})");
  auto got = auth_device_start(*state_, std::nullopt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // The reply lacks both links and the lifetime, so the issuer, a link built from it and 600
  // seconds stand in. The interval of 2 is raised to 5.
  EXPECT_EQ(record_to_json(got.value()),
            R"({"userCode":"AB-CD","verificationUri":")" + issuer_ +
                R"(","verificationUriComplete":")" + issuer_ +
                R"(?user_code=AB-CD","expiresIn":600,"interval":5,"issuer":")" + issuer_ + R"("})");
  EXPECT_EQ(secret(kDeviceCodeEntry), "dc");
  const std::string verifier = secret(kDeviceVerifierEntry).value_or("");
  EXPECT_EQ(verifier.size(), 64u);
  const crypto::Sha256Digest digest = crypto::sha256(verifier);
  // The challenge is computed again from the stored verifier, which shows that the vault entry and
  // the value sent belong together.
  const std::string challenge = testing::base64url(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // The "&" fixes where the challenge ends, so padding or extra characters would fail the match.
  EXPECT_NE(device_.last_request.find("code_challenge=" + challenge + "&"), std::string::npos);
  EXPECT_NE(device_.last_request.find("client_id=app&scope=openid+email+profile&code_challenge="),
            std::string::npos);
  EXPECT_NE(device_.last_request.find("code_challenge_method=S256"), std::string::npos);
  // The raised interval is what gets saved, not the 2 from the reply.
  EXPECT_EQ(setting("identity_device_interval"), "5");

  set(device_, 200, R"({"device_code":"dc","user_code":"U","interval":10,"expires_in":30})");
  // Above the minimum, so it is kept.
  EXPECT_EQ(auth_device_start(*state_, std::nullopt).value().interval, 10);
}

// One case per way out after the request: a refused status, then each required member missing.
// Text that is not JSON acts as a body without members, so it reports device_code, the first one
// checked.
TEST_F(DeviceSignInTest, StartFailures) {
  struct Case {
    int status;
    const char* body;
    const char* error;
  } cases[] = {
      {400, R"({"error":"invalid_client"})", "identity_device_start_failed: invalid_client"},
      {200, "not json", "identity_device_start_failed: missing device_code"},
      {200, R"({"device_code":"d"})", "identity_device_start_failed: missing user_code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    set(device_, c.status, c.body);
    auto got = auth_device_start(*state_, std::nullopt);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

// Nothing is in the vault, so the poll stops after fetching the configuration and sends no token
// request.
TEST_F(DeviceSignInTest, PollBeforeStart) {
  auto got = auth_device_poll(*state_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "identity_no_pending_flow: Start sign-in again");
}

// Runs through the token replies that do not finish a sign-in. Only denied and expired end the
// flow; the unreadable 500 reply and the 2xx reply without an access token keep it, because the
// entries are deleted only after tokens are stored.
TEST_F(DeviceSignInTest, PollStates) {
  struct Case {
    int status;
    const char* body;
    const char* result;  // status text, or the error text when it starts with "identity_"
    bool flow_kept;
  } cases[] = {
      {400, R"({"error":"authorization_pending"})", "pending", true},
      {400, R"({"error":"slow_down"})", "slow_down", true},
      {400, R"({"error":"invalid_grant","error_description":"x"})",
       "identity_device_poll_failed: invalid_grant: x", true},
      {500, "<html>", "identity_device_poll_failed: unknown_error", true},
      {200, R"({"id_token":"x"})", "identity_token_invalid: missing access_token", true},
      {400, R"({"error":"access_denied"})", "denied", false},
      {400, R"({"error":"expired_token"})", "expired", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Put back in every round, so each case starts with a full flow whatever the one before
    // removed.
    put_secret(kDeviceCodeEntry, "dc");
    put_secret(kDeviceVerifierEntry, "ver");
    put_secret(kInviteTokenEntry, "invite-code-of-twenty!");
    set(token_, c.status, c.body);
    auto got = auth_device_poll(*state_);
    if (std::string_view(c.result).starts_with("identity_")) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.result);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(record_to_json(got.value()), std::string(R"({"status":")") + c.result + "\"}");
    }
    // The code and the invitation share one fate here: both kept or both dropped.
    EXPECT_EQ(secret(kDeviceCodeEntry).has_value(), c.flow_kept);
    EXPECT_EQ(secret(kInviteTokenEntry).has_value(), c.flow_kept);
  }
  // The body of the last case's request, with the fields in the order the poll lists them and the
  // colons of the grant type percent-encoded.
  EXPECT_EQ(token_.last_request,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dc&"
            "client_id=app&code_verifier=ver");
}

TEST_F(DeviceSignInTest, ConfirmedSignInExchangesTheSession) {
  put_secret(kDeviceCodeEntry, "dc");
  put_secret(kDeviceVerifierEntry, "ver");
  // The token reply below has no id_token, so the email in the final record can come only from
  // this access token's claims.
  const std::string access = make_jwt({{"sub", "u"}, {"email", "e@x.example"}});
  set(token_, 200, Json{{"access_token", access}, {"refresh_token", "r"}}.dump());
  set(session_, 403, R"({"error":{"code":"MEMBERSHIP_REQUIRED","message":"Join first"}})");
  put_secret(kInviteTokenEntry, "invite-code-of-twenty!");
  auto failed = auth_device_poll(*state_);
  // A refused session exchange is an ok result with status "error", so the caller gets the code,
  // message and account link as fields.
  ASSERT_TRUE(failed.ok()) << failed.error().message();
  EXPECT_EQ(failed->status, "error");
  EXPECT_EQ(failed->code, "MEMBERSHIP_REQUIRED");
  EXPECT_EQ(failed->message, "Join first");
  EXPECT_EQ(failed->account_url, std::optional<std::string>(issuer_ + "/account"));
  // The identity half has succeeded and stays stored although the service refused the session.
  EXPECT_EQ(setting("identity_status"), "authenticated");
  // The invitation survives the refusal and is sent again by the second poll, while the device
  // code is already used up.
  EXPECT_EQ(secret(kInviteTokenEntry), "invite-code-of-twenty!");
  EXPECT_FALSE(secret(kDeviceCodeEntry));
  EXPECT_NE(session_.last_request.find("\"inviteToken\":\"invite-code-of-twenty!\""),
            std::string::npos);

  // The first poll deleted this pair, so another poll needs it put back; the invitation is still
  // there.
  put_secret(kDeviceCodeEntry, "dc");
  put_secret(kDeviceVerifierEntry, "ver");
  set(session_, 200, R"({"accessKey":{"key":"gw-key"}})");
  auto done = auth_device_poll(*state_);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(record_to_json(done.value()),
            R"({"status":"complete","email":"e@x.example","identityStatus":"active",)"
            R"("notice":null})");
  // The key from the exchange reply is now the bearer token for the service.
  EXPECT_EQ(service_bearer_token(*state_), "gw-key");
  // Only the successful exchange clears the invitation.
  EXPECT_FALSE(secret(kInviteTokenEntry));
}

}  // namespace
}  // namespace tess::identity
