/*
 * Runs the session exchange against a loopback HTTP server and checks the request, the error texts
 * and what ends up in the settings and the vault. The server's handler records each request and
 * replies with the status and body last given to answer(), so a test sets the reply, makes the
 * call and then looks at last_body() or auth_. The classifier, the notice parser and the outcome
 * step are also fed directly, without a request.
 */
#include "identity/session_exchange.h"

#include <gtest/gtest.h>

#include <mutex>

#include "identity/identity_state.h"
#include "identity/testing/identity_fixture.h"
#include "records/record_json.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::identity {
namespace {

using testing::make_jwt;

// The handler runs on a server thread, so mu_ guards the reply it reads and the request data it
// records.
class SessionExchangeTest : public testing::IdentityStateTest {
 protected:
  // Replaces the base SetUp, whose state has no gateway. The state comes last because it needs the
  // URL of a server that has started.
  void SetUp() override {
    // Only this method and path have a handler; a request to another path would get a 404 from
    // httplib and fail the exchange.
    server_.server().Post("/api/v1/auth/session",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            std::lock_guard lock(mu_);
                            bodies_.push_back(req.body);
                            auth_ = req.get_header_value("Authorization");
                            res.status = status_;
                            res.set_content(reply_, "application/json");
                          });
    ASSERT_GT(server_.start(), 0);
    make_state(server_.url("/"));
  }
  // Drops the state while the server still exists, since members of this class are destroyed
  // before those of the base.
  void TearDown() override { state_.reset(); }
  void answer(int status, std::string reply) {
    std::lock_guard lock(mu_);
    status_ = status;
    reply_ = std::move(reply);
  }
  // Null means that no request has arrived, which lets a test prove that nothing was sent.
  Json last_body() {
    std::lock_guard lock(mu_);
    return bodies_.empty() ? Json(nullptr) : parse_json(bodies_.back()).value();
  }

  http::testing::LoopbackServer server_;
  std::mutex mu_;
  // With these defaults a test that never calls answer() gets a 200 with an empty object, which
  // the exchange accepts as success.
  int status_ = 200;
  std::string reply_ = "{}";
  std::vector<std::string> bodies_;
  std::string auth_;
};

TEST_F(SessionExchangeTest, SendsTrimmedInviteAndBearer) {
  // The ASSERTs matter here: after a failed send, last_body() would still show the request before
  // it.
  ASSERT_TRUE(exchange_identity_session(*state_, "tok", "dev-1", std::string("  inv  ")).ok());
  Json body = last_body();
  EXPECT_EQ(body["inviteToken"], "inv");
  EXPECT_EQ(body["deviceId"], "dev-1");
  EXPECT_EQ(body["platform"], "windows");
  EXPECT_EQ(auth_, "Bearer tok");
  ASSERT_TRUE(exchange_identity_session(*state_, "tok", "dev-1", std::string("   ")).ok());
  EXPECT_FALSE(last_body().contains("inviteToken"));
  // C2 A0 is the no-break space and E3 80 80 the ideographic space in UTF-8. A trim that knew only
  // ASCII would leave them in the invite.
  ASSERT_TRUE(
      exchange_identity_session(*state_, "tok", "dev-1", std::string("\xC2\xA0inv\xE3\x80\x80"))
          .ok());
  EXPECT_EQ(last_body()["inviteToken"], "inv");
  ASSERT_TRUE(exchange_identity_session(*state_, "tok", "dev-1", std::string("\xE3\x80\x80")).ok());
  EXPECT_FALSE(last_body().contains("inviteToken"));
}

// Whole texts are compared because the classifier works on them, so even a change of punctuation
// can alter behaviour.
TEST_F(SessionExchangeTest, FailureTexts) {
  // The rows cover the fixed 401 text, a code with its message, an empty body that falls back to
  // the default message, and a blank code that must leave no stray colon behind.
  struct Case {
    int status;
    const char* reply;
    const char* text;
  } cases[] = {
      {401, "{}", "identity_reauth_required: The identity token was rejected; sign in again"},
      {403, R"({"error":{"code":"EMAIL_NOT_VERIFIED","message":"Verify your e-mail."}})",
       "gateway_http_403 Forbidden: EMAIL_NOT_VERIFIED: Verify your e-mail."},
      {500, "", "gateway_http_500 Internal Server Error: The server rejected the identity session"},
      {599, R"({"error":{"code":"","message":"m"}})", "gateway_http_599 <unknown status code>: m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    answer(c.status, c.reply);
    auto got = exchange_identity_session(*state_, "t", "d", std::nullopt);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.text);
  }
}

// Plain TEST, since the classifier needs neither state nor server.
TEST(ClassifySessionError, Table) {
  // In the row with two codes, EMAIL_NOT_VERIFIED wins although USER_SUSPENDED comes first in the
  // text, which pins the table order.
  struct Case {
    const char* text;
    const char* code;
    const char* message;
  } cases[] = {
      {"gateway_http_403 Forbidden: EMAIL_NOT_VERIFIED: Verify first", "EMAIL_NOT_VERIFIED",
       "Verify first"},
      {"x USER_SUSPENDED: a EMAIL_NOT_VERIFIED: b", "EMAIL_NOT_VERIFIED", "b"},
      {"gateway_http_403 Forbidden: MEMBERSHIP_REMOVED:\xC2\xA0Removed\xE3\x80\x80",
       "MEMBERSHIP_REMOVED", "Removed"},
      {"gateway_http_403 Forbidden: USER_SUSPENDED:", "USER_SUSPENDED",
       "gateway_http_403 Forbidden: USER_SUSPENDED:"},
      {"gateway_request_failed: refused", "NETWORK_UNAVAILABLE", "gateway_request_failed: refused"},
      {"gateway_not_configured: Set the server URL in Settings first", "SESSION_EXCHANGE_FAILED",
       "gateway_not_configured: Set the server URL in Settings first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SessionErrorClass got = classify_session_error(c.text);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.message, c.message);
  }
}

TEST_F(SessionExchangeTest, ParsesStatusAndNotice) {
  auto [status, notice] = parse_identity_status_notice(
      parse_json(R"({"identityStatus":"Unavailable","notice":"  "})").value());
  EXPECT_EQ(status, "active");
  EXPECT_FALSE(notice);
  auto [status2, notice2] = parse_identity_status_notice(
      parse_json(R"({"identityStatus":"unchecked","notice":" hi "})").value());
  EXPECT_EQ(status2, "unchecked");
  EXPECT_EQ(notice2, "hi");
  // These literals are not raw strings because a raw string would keep the \x escapes as text. A
  // hex escape also swallows any hex digits after it, so a notice starting with a letter from a to
  // f would need a split literal.
  auto [status3, notice3] =
      parse_identity_status_notice(parse_json("{\"notice\":\"\xE3\x80\x80\xC2\xA0\"}").value());
  EXPECT_EQ(status3, "active");
  EXPECT_FALSE(notice3);
  EXPECT_EQ(parse_identity_status_notice(
                parse_json("{\"notice\":\"\xE3\x80\x80Maintenance\xC2\xA0\"}").value())
                .second,
            "Maintenance");
}

// The invite and the old error are planted first, so the checks show that success removes them and
// not merely that they were never there.
TEST_F(SessionExchangeTest, SuccessStoresKeyAndDropsInvite) {
  put_secret(kInviteTokenEntry, "invite-0123456789abcdef");
  set_setting("identity_last_error", "{\"at\":1}");
  Result<Json> exchange = parse_json(R"({"accessKey":{"key":"k-1"},"notice":" n "})");
  auto got = apply_session_outcome(*state_, exchange, "e@x", std::nullopt);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(record_to_json(got.value()),
            R"({"status":"complete","email":"e@x","identityStatus":"active","notice":"n"})");
  EXPECT_EQ(service_bearer_token(*state_), "k-1");
  EXPECT_FALSE(secret(kInviteTokenEntry));
  EXPECT_EQ(setting("identity_last_error"), "");
  EXPECT_EQ(setting("identity_status"), "authenticated");
  EXPECT_EQ(setting("identity_service_notice"), "n");

  // Builds on the state left above: a null reply is still a success, keeps "k-1" because it brings
  // no key, and wipes the notice "n".
  auto no_key = apply_session_outcome(*state_, Result<Json>(Json(nullptr)), "", std::nullopt);
  ASSERT_TRUE(no_key.ok());
  EXPECT_EQ(service_bearer_token(*state_), "k-1");
  EXPECT_EQ(setting("identity_service_notice"), "");
}

TEST_F(SessionExchangeTest, UnavailableFailureStoresNoticeAndRecord) {
  put_secret(kInviteTokenEntry, "invite-0123456789abcdef");
  Result<Json> failed =
      Error::text("gateway_http_503 Service Unavailable: IDENTITY_UNAVAILABLE: Down");
  auto got = apply_session_outcome(*state_, failed, "e@x", std::string("https://idp/account"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->code, "IDENTITY_UNAVAILABLE");
  EXPECT_EQ(got->notice, std::optional<std::string>("Down"));
  EXPECT_EQ(got->identity_status, "unavailable");
  EXPECT_EQ(got->account_url, std::optional<std::string>("https://idp/account"));
  EXPECT_EQ(setting("identity_service_status"), "unavailable");
  EXPECT_EQ(setting("identity_service_notice"), "Down");
  // The invite must outlive a failure so that a retry can use it.
  EXPECT_EQ(secret(kInviteTokenEntry), "invite-0123456789abcdef");
  // Only the start is compared because "at" holds the current time. A newline would mean the
  // record was written indented.
  const std::string record = setting("identity_last_error");
  EXPECT_TRUE(record.starts_with("{\"at\":")) << record;
  EXPECT_EQ(record.find('\n'), std::string::npos);
  // A failed exchange does not touch identity_status, so the marker for a missing setting comes
  // back.
  EXPECT_EQ(setting("identity_status"), "<unset>");
}

TEST_F(SessionExchangeTest, RetryWithoutTokensIsSignedOut) {
  auto got = auth_session_retry(*state_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(record_to_json(got.value()),
            R"({"status":"error","code":"SIGNED_OUT","message":"Sign in again to continue"})");
  // The retry has to stop before the exchange when there is no token to send.
  EXPECT_TRUE(last_body().is_null());
}

// The second make_state replaces the gateway from SetUp with none, so the failure arises before
// any HTTP call and must not be reported as a network problem.
TEST_F(SessionExchangeTest, RetryWithoutGatewayFailsTheExchange) {
  make_state("");
  put_secret(kAccessTokenEntry, make_jwt({{"sub", "u"}, {"email", "e@x"}}));
  auto got = auth_session_retry(*state_);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // The email shows that the token's claims were read before the exchange failed; accountUrl is
  // null because no config was available to build it from.
  EXPECT_EQ(record_to_json(got.value()),
            R"({"status":"error","code":"SESSION_EXCHANGE_FAILED",)"
            R"("message":"gateway_not_configured: Set the server URL in Settings first",)"
            R"("email":"e@x","identityStatus":"active","notice":null,"accountUrl":null})");
}

TEST_F(SessionExchangeTest, RetryExchangesTheStoredToken) {
  const std::string token = make_jwt({{"sub", "u"}, {"email", "e@x"}});
  put_secret(kAccessTokenEntry, token);
  answer(200, R"({"accessKey":{"key":"k-2"}})");
  auto got = auth_session_retry(*state_);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->status, "complete");
  EXPECT_EQ(auth_, "Bearer " + token);
  // No device id is planted, so only the length of the one obtained during the retry is checked.
  EXPECT_EQ(last_body()["deviceId"].get<std::string>().size(), 36u);
  EXPECT_EQ(service_bearer_token(*state_), "k-2");
}

}  // namespace
}  // namespace tess::identity
