/*
 * Runs the status calls against a loopback HTTP server whose answers each test can change. The
 * fixture's state names that server as its gateway, and tests without a gateway replace the state
 * with one made from an empty address. Checks cover both the returned value and what is left
 * behind in the online flag and the cached configuration.
 */
#include "identity/service_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "identity/testing/identity_fixture.h"
#include "records/record_json.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::identity {
namespace {

class ServiceStatusTest : public testing::IdentityStateTest {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    // Handlers run on the server's threads, hence the atomics here and the mutex around the
    // configuration reply.
    s.Get("/api/v1/system/ping", [this](const httplib::Request& req, httplib::Response& res) {
      ++pings_;
      product_ = req.get_header_value("X-Tessaloom-Product");
      res.status = ping_status_;
    });
    s.Get("/api/v1/system/client-config", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = config_status_;
      res.set_content(config_body_, "application/json");
    });
    // Redirects N times before answering 200: /hop/3 passes through 2 and 1 to 0.
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.status = 200;
      } else {
        res.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
    });
    ASSERT_GT(server_.start(), 0);
    // The doubled slash checks that trailing slashes in the gateway address don't break the routes
    // above.
    make_state(server_.url("//"));
  }
  // state_ belongs to the base class and would otherwise outlive server_, since derived members
  // are destroyed first.
  void TearDown() override { state_.reset(); }

  http::testing::LoopbackServer server_;
  std::mutex mu_;
  std::atomic<int> pings_{0};
  std::string product_;
  std::atomic<int> ping_status_{204};
  int config_status_ = 200;
  std::string config_body_ = "[1,2]";
};

TEST_F(ServiceStatusTest, PingWithoutGatewayIsOnline) {
  make_state("");
  // Starting from false shows that the ping itself sets the flag.
  state_->online.store(false);
  EXPECT_EQ(record_to_json(system_ping(*state_)),
            R"({"online":true,"gateway":false,"latencyMs":0})");
  EXPECT_TRUE(state_->online.load());
  EXPECT_EQ(pings_.load(), 0);
}

TEST_F(ServiceStatusTest, PingFollowsTheStatus) {
  // A server that answers 404 or 500 is reached but still counts as offline.
  for (int status : {204, 404, 500}) {
    SCOPED_TRACE(status);
    ping_status_ = status;
    const PingResult got = system_ping(*state_);
    const bool expected = status == 204;
    EXPECT_EQ(got.online, expected);
    EXPECT_TRUE(got.gateway);
    EXPECT_GE(got.latency_ms, 0);
    EXPECT_EQ(state_->online.load(), expected);
  }
  EXPECT_EQ(product_, "tessaloom");
}

TEST_F(ServiceStatusTest, ClientConfigStoresAndFallsBack) {
  // This first call fills the cache that the failing rounds rely on.
  EXPECT_EQ(client_config(*state_), Json::parse("[1,2]"));
  EXPECT_EQ(store::client_config_setting(*state_), "[1,2]");
  // The 503 has a valid JSON body and is refused for its status; the 200 is refused because "no"
  // isn't JSON.
  for (auto [status, body] :
       {std::pair{503, std::string("{}")}, std::pair{200, std::string("no")}}) {
    SCOPED_TRACE(status);
    {
      std::lock_guard lock(mu_);
      config_status_ = status;
      config_body_ = body;
    }
    EXPECT_EQ(client_config(*state_), Json::parse("[1,2]"));
    EXPECT_EQ(store::client_config_setting(*state_), "[1,2]");
  }
}

TEST_F(ServiceStatusTest, ClientConfigWithoutGatewayUsesTheCacheOrEmpty) {
  make_state("");
  // Three cache states in turn: nothing stored, a good document, and a broken one that reads as
  // empty.
  EXPECT_EQ(client_config(*state_), Json::object());
  ASSERT_TRUE(store::store_client_config(*state_, "{\"a\":1}").ok());
  EXPECT_EQ(client_config(*state_), (Json{{"a", 1}}));
  ASSERT_TRUE(store::store_client_config(*state_, "{broken").ok());
  EXPECT_EQ(client_config(*state_), Json::object());
}

TEST_F(ServiceStatusTest, ProbeAuthPage) {
  // Kept without a scheme so that rows can vary its letter case.
  const std::string base = "127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    std::string url;
    bool up;
  } cases[] = {
      {"  HTTP://" + base + "/hop/3 ", true},
      {"\xE3\x80\x80http://" + base + "/status/304\xC2\xA0", true},
      {"http://" + base + "/hop/6", false},
      {"http://" + base + "/status/304", true},
      {"http://" + base + "/status/401", false},
      {"http://", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = probe_auth_page(c.url);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value(), c.up);
  }
  // The blank text is trimmed to nothing and so fails the scheme check like the others.
  for (const char* bad : {"ftp://x", "file:///etc/passwd", "   "}) {
    SCOPED_TRACE(bad);
    auto got = probe_auth_page(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "invalid_url: Only http/https links are supported");
  }
}

}  // namespace
}  // namespace tess::identity
