#include "net/clients.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/testing/fake_proxy_inputs.h"
#include "wrap/http/testing/fake_proxy.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::net {
namespace {

using http::testing::FakeProxy;
using http::testing::LoopbackServer;
using testing::FakeEnvironment;
using testing::FakeSystemProxySource;

class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(http::global_init().ok()); }
};
const auto* const kCurlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

http::Request get(std::string url) {
  http::Request request;
  request.url = std::move(url);
  return request;
}

bool has_product_header(const std::string& head) {
  return head.find("\r\nX-Tessaloom-Product: tessaloom") != std::string::npos;
}

// An origin on 127.0.0.1 that records the product header of every request, and a fake
// proxy on another loopback port. Origins addressed as 127.0.0.2 are not bypassed, so
// requests to them show whether a client took the proxy.
class ClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    origin.server().Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      product_headers_seen.push_back(req.has_header("X-Tessaloom-Product")
                                         ? req.get_header_value("X-Tessaloom-Product")
                                         : "<absent>");
      res.set_content("origin", "text/plain");
    });
    ASSERT_GT(origin.start(), 0);
    ASSERT_GT(proxy.port(), 0);
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return product_headers_seen;
  }

  std::string far_url() const { return "http://127.0.0.2:" + std::to_string(origin.port()) + "/"; }

  FakeEnvironment environment;
  FakeSystemProxySource system;
  ProxyResolver resolver{environment, system};
  LoopbackServer origin;
  FakeProxy proxy;
  std::mutex mutex;
  std::vector<std::string> product_headers_seen;
};

TEST_F(ClientsTest, ServiceClientsCarryTheProductHeaderAndModelClientsDoNot) {
  {
    Result<http::Client> shared = build_shared_client(resolver);
    ASSERT_TRUE(shared.ok()) << shared.error().message();
    http::Client plain = build_plain_client(resolver);
    Result<http::Client> llm = build_llm_http_client("", resolver);
    ASSERT_TRUE(llm.ok()) << llm.error().message();

    for (const http::Client* client : {&*shared, &plain, &*llm}) {
      Result<http::Response> response = client->send(get(origin.url("/")));
      ASSERT_TRUE(response.ok()) << response.error().message();
      EXPECT_EQ(response->body, "origin");
    }
  }
  EXPECT_EQ(seen(), (std::vector<std::string>{"tessaloom", "tessaloom", "<absent>"}));
  EXPECT_TRUE(proxy.request_lines().empty());
}

TEST_F(ClientsTest, SharedClientSettings) {
  const http::ClientConfig config = shared_client_config();
  EXPECT_EQ(config.default_headers, product_headers());
  EXPECT_EQ(config.pool_idle_timeout, std::chrono::seconds(90));
  EXPECT_EQ(config.tcp_keepalive, std::chrono::seconds(30));
  EXPECT_EQ(config.pool_max_idle, 8u);
  EXPECT_EQ(config.timeout, std::nullopt);
  EXPECT_EQ(config.proxy, std::nullopt);
}

TEST_F(ClientsTest, PlainClientsHaveAConnectAndATotalDeadline) {
  // Service calls that set no time of their own still end when a service never answers.
  const http::Client plain = build_plain_client(resolver);
  EXPECT_EQ(plain.config().connect_timeout, kPlainConnectTimeout);
  EXPECT_EQ(plain.config().timeout, kPlainTotalTimeout);
  EXPECT_LE(kPlainTotalTimeout, std::chrono::minutes(1));
}

TEST_F(ClientsTest, UserProxyCarriesModelRequestsAndLoopbackBypassesIt) {
  Result<http::Client> llm = build_llm_http_client(proxy.url(), resolver);
  ASSERT_TRUE(llm.ok()) << llm.error().message();

  Result<http::Response> far = llm->send(get(far_url() + "v1/chat/completions"));
  Result<http::Response> local = llm->send(get(origin.url("/")));
  Result<http::Response> by_name =
      llm->send(get("http://localhost:" + std::to_string(origin.port()) + "/"));

  ASSERT_TRUE(far.ok()) << far.error().message();
  EXPECT_EQ(far->body, FakeProxy::kBody);
  ASSERT_TRUE(local.ok()) << local.error().message();
  EXPECT_EQ(local->body, "origin");
  const std::vector<std::string> heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET " + far_url() + "v1/chat/completions HTTP/1.1\r\n"))
      << heads[0];
  EXPECT_FALSE(has_product_header(heads[0]));
  ASSERT_TRUE(by_name.ok()) << by_name.error().message();
  EXPECT_EQ(by_name->body, "origin");
}

TEST_F(ClientsTest, EnvironmentProxyIsWhatStatusReportsAndWhatRequestsTake) {
  environment.set("https_proxy", "  ");
  environment.set("ALL_PROXY", proxy.url());
  Result<ProxyStatus> status = current_proxy_status("", resolver);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->url, proxy.url());
  EXPECT_EQ(status->env_var, "ALL_PROXY");

  {
    Result<http::Client> shared = build_shared_client(resolver);
    ASSERT_TRUE(shared.ok()) << shared.error().message();
    http::Client plain = build_plain_client(resolver);
    for (const http::Client* client : {&*shared, &plain}) {
      Result<http::Response> response = client->send(get(far_url()));
      ASSERT_TRUE(response.ok()) << response.error().message();
      EXPECT_EQ(response->body, FakeProxy::kBody);
    }
    // The loopback bypass holds for environment proxies too.
    ASSERT_TRUE(shared->send(get(origin.url("/"))).ok());
  }
  const std::vector<std::string> heads = proxy.heads();
  ASSERT_EQ(heads.size(), 2u);
  for (const std::string& head : heads) {
    EXPECT_TRUE(head.starts_with("GET " + far_url() + " HTTP/1.1\r\n")) << head;
    EXPECT_TRUE(has_product_header(head)) << head;
  }
  EXPECT_EQ(seen(), std::vector<std::string>{"tessaloom"});
}

TEST_F(ClientsTest, EnvironmentBypassVariableIsHonoured) {
  LoopbackServer far_origin("127.0.0.2");
  far_origin.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("far origin", "text/plain");
  });
  ASSERT_GT(far_origin.start(), 0);
  environment.set("HTTP_PROXY", proxy.url());
  environment.set("NO_PROXY", "127.0.0.2");
  {
    Result<http::Client> shared = build_shared_client(resolver);
    ASSERT_TRUE(shared.ok()) << shared.error().message();
    Result<http::Response> response = shared->send(get(far_origin.url("/")));
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ(response->body, "far origin");
  }
  EXPECT_TRUE(proxy.request_lines().empty());
}

TEST_F(ClientsTest, SystemProxyCarriesTheSharedClient) {
  system.settings = InternetSettings{1, "http=127.0.0.1:" + std::to_string(proxy.port())};
  Result<ProxyStatus> status = current_proxy_status("", resolver);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->source, "windows-registry");
  {
    Result<http::Client> shared = build_shared_client(resolver);
    ASSERT_TRUE(shared.ok()) << shared.error().message();
    Result<http::Response> response = shared->send(get(far_url()));
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ(response->body, FakeProxy::kBody);
  }
  EXPECT_EQ(proxy.request_lines(), std::vector<std::string>{"GET " + far_url() + " HTTP/1.1"});
}

TEST_F(ClientsTest, UnusableProxiesAndClientsAreProxyInvalid) {
  struct Case {
    const char* label;
    const char* user_proxy;
    http::Headers headers;
    const char* want;
  };
  const Case cases[] = {
      {"unsupported scheme",
       "ftp://p:21",
       {},
       "proxy_invalid: unsupported proxy scheme in ftp://p:21; use http://host:port or "
       "socks5://host:port"},
      {"unparsable host",
       "http://alice:s3cret@pro xy:80",
       {},
       "proxy_invalid: cannot parse proxy http://alice:***@pro xy:80: Bad hostname"},
      {"unparsable port",
       "p:99999",
       {},
       "proxy_invalid: cannot parse proxy http://p:99999: Port number was not a decimal number "
       "between 0 and 65535"},
      {"header with a line break",
       "",
       {{"X-Tessaloom-Product", "tessaloom\r\nX: 1"}},
       "proxy_invalid: cannot build HTTP client: http_header_invalid: the value of header "
       "X-Tessaloom-Product holds a line break or control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    http::ClientConfig builder;
    builder.default_headers = c.headers;
    Result<http::Client> client = build_http_client(builder, c.user_proxy, resolver);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().message(), c.want);
    EXPECT_EQ(client.error().code(), "proxy_invalid");
  }
}

TEST_F(ClientsTest, EnvironmentProxyIsNotCheckedAtBuildButFailsTheRequest) {
  environment.set("HTTPS_PROXY", "ftp://alice:s3cret@127.0.0.1:21");
  Result<http::Client> shared = build_shared_client(resolver);
  ASSERT_TRUE(shared.ok()) << shared.error().message();

  Result<http::Response> response = shared->send(get(far_url()));

  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().message().find("s3cret"), std::string::npos)
      << response.error().message();
}

}  // namespace
}  // namespace tess::net
