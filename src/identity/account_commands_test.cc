#include "identity/account_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "identity/device_id.h"
#include "identity/identity_state.h"
#include "identity/testing/identity_fixture.h"
#include "records/record_json.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::identity {
namespace {

struct Seen {
  std::string method, path, body, auth;
};

// A gateway whose every path answers what the test set for it.
class AccountCommandsTest : public testing::IdentityStateTest {
 protected:
  void SetUp() override {
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.method, req.target, req.body, req.get_header_value("Authorization")});
      auto it = answers_.find(req.method + " " + req.path);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    };
    server_.server().Get(".*", handler);
    server_.server().Post(".*", handler);
    server_.server().Delete(".*", handler);
    ASSERT_GT(server_.start(), 0);
    make_state(server_.url("///"));
  }
  void TearDown() override { state_.reset(); }
  void answer(const std::string& route, int status, std::string body) {
    std::lock_guard lock(mu_);
    answers_[route] = {status, std::move(body)};
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  http::testing::LoopbackServer server_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<Seen> seen_;
};

TEST_F(AccountCommandsTest, NoGatewayRejectsEveryCommandFirst) {
  make_state("");
  const std::string text = "gateway_not_configured: Set the server URL in Settings first";
  EXPECT_EQ(gateway_login(*state_, "a", "b").error().message(), text);
  EXPECT_EQ(gateway_register(*state_, "a", "b").error().message(), text);
  EXPECT_EQ(account_delete(*state_, "p").error().message(), text);
  EXPECT_EQ(account_profile(*state_).error().message(), text);
  EXPECT_EQ(access_key_rotate(*state_, "k").error().message(), text);
  EXPECT_EQ(account_forgot_password(*state_, "a").error().message(), text);
  EXPECT_FALSE(std::filesystem::exists(state_->data_dir / kDeviceIdFile));
  std::filesystem::create_directories(state_->data_dir);
  EXPECT_TRUE(account_sign_out(*state_).ok());
}

TEST_F(AccountCommandsTest, LoginIssuesAndStoresAKey) {
  answer("POST /api/v1/auth/login", 200, R"({"sessionToken":"sess","user":{"email":"e@x"}})");
  answer("POST /api/v1/auth/keys", 201, R"({"key":"gk-1"})");
  auto got = gateway_login(*state_, " \te@x\n", " pw ");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(record_to_json(got.value()), R"({"email":"e@x","accessKey":"gk-1","prefix":""})");
  EXPECT_EQ(service_bearer_token(*state_), "gk-1");
  std::vector<Seen> requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/auth/login");
  EXPECT_EQ(parse_json(requests[0].body).value(), (Json{{"email", "e@x"}, {"password", " pw "}}));
  EXPECT_EQ(requests[0].auth, "");
  EXPECT_EQ(requests[1].auth, "Bearer sess");
  EXPECT_EQ(parse_json(requests[1].body).value()["label"], "tessaloom-desktop");
  EXPECT_EQ(parse_json(requests[1].body).value()["deviceId"], read_device_id(*state_));
}

TEST_F(AccountCommandsTest, LoginFailures) {
  struct Case {
    int login_status;
    std::string login_body;
    int key_status;
    std::string key_body;
    std::string error;
  } cases[] = {
      {401, R"({"error":{"message":"Wrong password"}})", 200, "{}",
       "gateway_http_401 Unauthorized: Wrong password"},
      {401, "<html>", 200, "{}", "gateway_http_401 Unauthorized: Login failed"},
      {599, R"({"error":{"message":""}})", 200, "{}", "gateway_http_599 <unknown status code>: "},
      {423, "", 200, "{}", "gateway_http_423 Locked: Login failed"},
      {200, R"({"sessionToken":"s"})", 507, "",
       "gateway_http_507 Insufficient Storage: Failed to issue an access key"},
      {200, R"({"sessionToken":""})", 200, "{}",
       "gateway_no_session: The server did not return a session token"},
      {200, R"({"sessionToken":"s"})", 500, "oops",
       "gateway_http_500 Internal Server Error: Failed to issue an access key"},
      {200, R"({"sessionToken":"s"})", 200, R"({"key":5})",
       "gateway_no_key: The server did not return an access key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    answer("POST /api/v1/auth/login", c.login_status, c.login_body);
    answer("POST /api/v1/auth/keys", c.key_status, c.key_body);
    auto got = gateway_login(*state_, "e", "p");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_FALSE(service_bearer_token(*state_));
  }
}

TEST_F(AccountCommandsTest, RegisterStoresTheKeyOfTheReply) {
  answer("POST /api/v1/auth/register", 201,
         R"({"accessKey":{"key":"gk-2","prefix":"gk"},"user":{"email":"n@x"}})");
  auto got = gateway_register(*state_, "n@x", "pw");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(record_to_json(got.value()), R"({"email":"n@x","accessKey":"gk-2","prefix":"gk"})");
  EXPECT_EQ(parse_json(seen().back().body).value()["platform"], "windows");
  answer("POST /api/v1/auth/register", 200, "{}");
  EXPECT_EQ(gateway_register(*state_, "n@x", "pw").error().message(),
            "gateway_no_key: The server did not return an access key");
}

TEST_F(AccountCommandsTest, DeleteNeedsAKeyAndRemovesItOnSuccess) {
  EXPECT_EQ(account_delete(*state_, "p").error().message(),
            "login_required: Sign in to your account first");
  EXPECT_TRUE(seen().empty());
  put_secret(kGatewayAccessKeyEntry, "gk");
  answer("POST /api/v1/auth/account/delete", 403, R"({"error":{"message":"Bad password"}})");
  EXPECT_EQ(account_delete(*state_, " p ").error().message(),
            "account_delete_failed: Bad password");
  EXPECT_EQ(service_bearer_token(*state_), "gk");
  EXPECT_EQ(seen().back().auth, "Bearer gk");
  EXPECT_EQ(parse_json(seen().back().body).value(), (Json{{"currentPassword", " p "}}));
  answer("POST /api/v1/auth/account/delete", 204, "");
  set_setting("identity_status", "authenticated");
  EXPECT_TRUE(account_delete(*state_, "p").ok());
  EXPECT_FALSE(service_bearer_token(*state_));
  EXPECT_EQ(setting("identity_status"), "authenticated");
}

TEST_F(AccountCommandsTest, SignOutForgetsKeyAndIdentity) {
  put_secret(kGatewayAccessKeyEntry, "gk");
  put_secret(kAccessTokenEntry, "a");
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(account_sign_out(*state_).ok());
    EXPECT_FALSE(service_bearer_token(*state_));
    EXPECT_FALSE(has_identity_tokens(*state_));
    EXPECT_EQ(setting("identity_status"), "signed-out");
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(AccountCommandsTest, ProfileNeedsAUserObject) {
  put_secret(kGatewayAccessKeyEntry, "gk");
  answer("GET /api/v1/auth/me", 200, R"({"user":{},"plan":"x"})");
  EXPECT_EQ(account_profile(*state_).value(), (Json{{"user", Json::object()}, {"plan", "x"}}));
  for (const char* body : {R"({"user":null})", R"({"user":[]})", "{}", "nope"}) {
    SCOPED_TRACE(body);
    answer("GET /api/v1/auth/me", 200, body);
    EXPECT_EQ(account_profile(*state_).error().message(),
              "account_profile_invalid: gateway returned an empty account profile");
  }
  answer("POST /api/v1/auth/email/resend", 502, "<html>");
  EXPECT_EQ(account_resend_verification(*state_).error().message(),
            "gateway_http_502 Bad Gateway: Failed to send the verification email");
}

TEST_F(AccountCommandsTest, ForgotPasswordSendsNoAuthorization) {
  put_secret(kGatewayAccessKeyEntry, "gk");
  answer("POST /api/v1/auth/password/forgot", 200, "");
  auto got = account_forgot_password(*state_, "\n a@x ");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got.value(), Json::object());
  EXPECT_EQ(seen().back().auth, "");
  EXPECT_EQ(parse_json(seen().back().body).value(), (Json{{"email", "a@x"}}));
}

TEST_F(AccountCommandsTest, KeyIdsStayInsideTheirSegment) {
  put_secret(kGatewayAccessKeyEntry, "gk");
  answer("DELETE /api/v1/auth/keys/a b/c?d#e", 204, "");
  EXPECT_EQ(access_key_revoke(*state_, "a b/c?d#e").value(), Json::object());
  EXPECT_EQ(seen().back().path, "/api/v1/auth/keys/a%20b%2Fc%3Fd%23e");
  (void)access_key_revoke(*state_, "..");
  EXPECT_EQ(seen().back().path, "/api/v1/auth/keys/%2E%2E");
  EXPECT_EQ(service_bearer_token(*state_), "gk");
}

TEST_F(AccountCommandsTest, NoStatusNamesTheUrlWithoutItsCredentials) {
  const std::string port = std::to_string(http::testing::refused_port());
  put_secret(kGatewayAccessKeyEntry, "gk");
  struct Case {
    std::string gateway;
    std::function<Result<Json>()> call;
    std::string url;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port, [&] { return account_profile(*state_); },
       "http://127.0.0.1:" + port + "/api/v1/auth/me"},
      {"http://user:pw-1@127.0.0.1:" + port + "/",
       [&] { return account_forgot_password(*state_, "a@x"); },
       "http://[redacted]@127.0.0.1:" + port + "/api/v1/auth/password/forgot"},
      {"http://127.0.0.1:" + port, [&] { return access_key_revoke(*state_, "a b"); },
       "http://127.0.0.1:" + port + "/api/v1/auth/keys/a%20b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    make_state(c.gateway);
    const Result<Json> got = c.call();
    ASSERT_FALSE(got.ok());
    const std::string& text = got.error().message();
    EXPECT_TRUE(text.starts_with("gateway_request_failed: ")) << text;
    EXPECT_TRUE(text.ends_with(" for url (" + c.url + ")")) << text;
    EXPECT_EQ(text.find("pw-1"), std::string::npos) << text;
  }
}

TEST_F(AccountCommandsTest, RotateReplacesTheStoredKey) {
  put_secret(kGatewayAccessKeyEntry, "old");
  for (const char* body : {R"({"key":""})", R"({"key":null})", ""}) {
    SCOPED_TRACE(body);
    answer("POST /api/v1/auth/keys/k1/rotate", 200, body);
    EXPECT_EQ(access_key_rotate(*state_, "k1").error().message(),
              "gateway_no_key: The server did not return a new access key");
    EXPECT_EQ(service_bearer_token(*state_), "old");
  }
  answer("POST /api/v1/auth/keys/k1/rotate", 404, "");
  EXPECT_EQ(access_key_rotate(*state_, "k1").error().message(),
            "gateway_http_404 Not Found: Failed to rotate the key");
  answer("POST /api/v1/auth/keys/k1/rotate", 200, R"({"key":" new","id":"k2"})");
  EXPECT_EQ(access_key_rotate(*state_, "k1").value(), (Json{{"key", " new"}, {"id", "k2"}}));
  EXPECT_EQ(service_bearer_token(*state_), " new");
  answer("GET /api/v1/auth/keys", 200, "[]");
  EXPECT_EQ(access_keys_list(*state_).value(), Json::array());
  EXPECT_EQ(seen().back().auth, "Bearer  new");
}

}  // namespace
}  // namespace tess::identity
