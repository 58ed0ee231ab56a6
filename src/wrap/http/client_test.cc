#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "wrap/http/http.h"
#include "wrap/http/testing/fake_proxy.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::http {
namespace {

using std::chrono::milliseconds;
using testing::FakeProxy;
using testing::Gate;
using testing::LoopbackServer;

class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(global_init().ok()); }
};
const auto* const kCurlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

Request get(std::string url, Headers headers = {}) {
  Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

template <typename Fn>
ClientConfig with(Fn&& change) {
  ClientConfig config;
  change(config);
  return config;
}

class ClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    release.open();
    origin.stop();
  }

  Client client_with(ClientConfig config) {
    Result<Client> client = build_client(std::move(config));
    EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error().message());
    return client.ok() ? *client : Client();
  }

  LoopbackServer origin;
  Gate release;  // handlers that hold a response wait on this
};

TEST_F(ClientTest, SendsMethodAndBodyAndReadsTheResponse) {
  std::string seen_method;
  std::string seen_body;
  origin.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen_method = req.method;
    seen_body = req.body;
    res.set_header("X-Reply", "yes");
    res.set_content("pong", "text/plain");
  });
  ASSERT_GT(origin.start(), 0);

  Request request = get(origin.url("/echo"), {{"Content-Type", "application/json"}});
  request.method = "POST";
  request.body = "{\"input\":[\"a\"]}";
  Result<Response> response = Client().send(request);

  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "pong");
  EXPECT_EQ(find_header(response->headers, "x-reply"), "yes");
  EXPECT_EQ(seen_method, "POST");
  EXPECT_EQ(seen_body, request.body);
}

// The raw head as it reaches the wire, read by a server that parses nothing.
TEST_F(ClientTest, SendsDefaultAndRequestHeadersAsGiven) {
  FakeProxy wire;
  ASSERT_GT(wire.port(), 0);
  ClientConfig config;
  config.default_headers = {{"X-Default", "d"}, {"X-Replaced", "default"}};
  Request request = get(wire.url() + "/path", {{"x-replaced", "request"}, {"X-Empty", ""}});
  request.method = "POST";
  // Large enough that libcurl would otherwise wait for "100 Continue" first.
  request.body = std::string(4096, 'b');

  ASSERT_TRUE(client_with(config).send(request).ok());

  const std::vector<std::string> heads = wire.heads();
  ASSERT_EQ(heads.size(), 1u);
  const std::string& head = heads[0];
  EXPECT_TRUE(head.starts_with("POST /path HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nX-Default: d"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nx-replaced: request"), std::string::npos) << head;
  EXPECT_EQ(head.find("default\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Empty:"), std::string::npos) << head;
  EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
  // A body without a declared type is not labelled as a form.
  EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
}

TEST_F(ClientTest, ErrorStatusIsAResponseNotAFailure) {
  origin.server().Get("/fail", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("{\"error\":{\"message\":\"boom\"}}", "application/json");
  });
  ASSERT_GT(origin.start(), 0);

  Result<Response> response = Client().send(get(origin.url("/fail")));

  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "{\"error\":{\"message\":\"boom\"}}");
}

TEST_F(ClientTest, RefusedConnectionIsAConnectError) {
  const int port = testing::refused_port();
  ASSERT_GT(port, 0);

  Result<Response> response = Client().send(get("http://127.0.0.1:" + std::to_string(port)));

  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().code(), "http_connect");
  EXPECT_NE(response.error().message().find("127.0.0.1"), std::string::npos)
      << response.error().message();
}

TEST_F(ClientTest, RefusesHeadersThatCannotBeSent) {
  std::atomic<int> hits = 0;
  origin.server().Get("/", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  ASSERT_GT(origin.start(), 0);
  struct Case {
    const char* label;
    Header header;
  };
  const Case cases[] = {
      {"CR LF in value", {"Authorization", "Bearer sk-1\r\nX-Injected: 1"}},
      {"bare LF in value", {"Authorization", "Bearer sk-1\nX"}},
      {"control character",
       {"x-api-key", std::string("sk\x01"
                                 "2")}},
      {"space in name", {"Bad Name", "v"}},
      {"colon in name", {"Bad:Name", "v"}},
      {"empty name", {"", "v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Result<Response> response = Client().send(get(origin.url("/"), {c.header}));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().code(), "http_header_invalid");
    // The value may be an API key: it is never quoted.
    EXPECT_EQ(response.error().message().find("sk"), std::string::npos);

    Result<Client> built =
        build_client(with([&](ClientConfig& c2) { c2.default_headers = {c.header}; }));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().code(), "http_header_invalid");
  }
  EXPECT_EQ(hits, 0);
}

TEST_F(ClientTest, StreamDeliversEachChunkAsItArrives) {
  std::mutex mutex;
  std::condition_variable cv;
  size_t received = 0;
  auto wait_received = [&](size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return received >= n; });
  };
  origin.server().Get("/sse", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [&, step = 0](size_t, httplib::DataSink& sink) mutable {
          // Each chunk is written only after the client has handed the previous one over, so
          // nothing here works unless chunks reach the handler before the body ends.
          if (step < 3) {
            if (!wait_received(static_cast<size_t>(step))) return false;
            const std::string chunk = "data: " + std::to_string(step) + "\n\n";
            ++step;
            return sink.write(chunk.data(), chunk.size());
          }
          if (!wait_received(3)) return false;
          sink.done();
          return true;
        });
  });
  ASSERT_GT(origin.start(), 0);

  std::vector<std::string> chunks;
  int head_status = 0;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    head_status = head.status;
    return true;
  };
  handlers.on_data = [&](std::string_view chunk) {
    chunks.emplace_back(chunk);
    std::lock_guard lock(mutex);
    ++received;
    cv.notify_all();
    return true;
  };
  Result<StreamResult> result = Client().stream(get(origin.url("/sse")), handlers);

  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_FALSE(result->stopped);
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(find_header(result->head.headers, "content-type"), "text/event-stream");
  EXPECT_EQ(chunks, (std::vector<std::string>{"data: 0\n\n", "data: 1\n\n", "data: 2\n\n"}));
}

TEST_F(ClientTest, StreamStopsWhenTheDataHandlerSaysSo) {
  origin.server().Get("/sse", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) return sink.write("data: first\n\n", 13);
                                       // The body never ends on its own: only the client's stop
                                       // ends this transfer.
                                       release.wait();
                                       return false;
                                     });
  });
  ASSERT_GT(origin.start(), 0);

  int calls = 0;
  StreamHandlers handlers;
  handlers.on_data = [&](std::string_view) { return ++calls < 1; };
  Result<StreamResult> result = Client().stream(get(origin.url("/sse")), handlers);

  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_TRUE(result->stopped);
  EXPECT_EQ(result->head.status, 200);
  EXPECT_EQ(calls, 1);
}

TEST_F(ClientTest, KeepGoingStopsATransferThatReceivesNothing) {
  origin.server().Get("/silent",
                      [&](const httplib::Request&, httplib::Response&) { release.wait(); });
  ASSERT_GT(origin.start(), 0);

  int polls = 0;
  StreamHandlers handlers;
  handlers.keep_going = [&] { return ++polls < 3; };
  Result<StreamResult> result = Client().stream(get(origin.url("/silent")), handlers);

  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_TRUE(result->stopped);
  EXPECT_EQ(result->head.status, 0);
  EXPECT_EQ(polls, 3);
}

TEST_F(ClientTest, HeadTimeoutEndsASilentServerBeforeTheOverallTimeout) {
  origin.server().Get("/silent",
                      [&](const httplib::Request&, httplib::Response&) { release.wait(); });
  ASSERT_GT(origin.start(), 0);

  Request request = get(origin.url("/silent"));
  request.timeout = std::chrono::seconds(600);
  request.head_timeout = milliseconds(150);
  Result<Response> response = Client().send(request);

  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().code(), "http_header_timeout");
}

TEST_F(ClientTest, OverallTimeoutEndsAStalledBody) {
  origin.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("part", 4);
      release.wait();
      return false;
    });
  });
  ASSERT_GT(origin.start(), 0);

  bool head_seen = false;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead&) { return head_seen = true; };
  const Client client = client_with(with([](ClientConfig& c) { c.timeout = milliseconds(300); }));
  Result<StreamResult> result = client.stream(get(origin.url("/stall")), handlers);

  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(head_seen);
  EXPECT_EQ(result.error().code(), "http_timeout");
}

TEST_F(ClientTest, CopiesOfAClientReuseOnePooledConnection) {
  std::vector<int> ports;
  origin.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    ports.push_back(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  ASSERT_GT(origin.start(), 0);

  {
    const Client client =
        client_with(with([](ClientConfig& c) { c.pool_idle_timeout = std::chrono::seconds(90); }));
    const Client copy = client;
    ASSERT_TRUE(client.send(get(origin.url("/"))).ok());
    ASSERT_TRUE(copy.send(get(origin.url("/"))).ok());
  }
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]);
}

TEST_F(ClientTest, FollowsRedirectsUpToTheLimit) {
  origin.server().Get("/r1", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/r2");
    // The body of a followed redirect is not the response.
    res.set_content("moved", "text/plain");
  });
  origin.server().Get(
      "/r2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final"); });
  origin.server().Get("/final", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("landed", "text/plain");
  });
  ASSERT_GT(origin.start(), 0);

  Result<Response> followed = Client().send(get(origin.url("/r1")));
  ASSERT_TRUE(followed.ok()) << followed.error().message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "landed");

  Result<Response> too_many =
      client_with(with([](ClientConfig& c) { c.max_redirects = 1; })).send(get(origin.url("/r1")));
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().code(), "http_redirect");

  Result<Response> not_followed =
      client_with(with([](ClientConfig& c) { c.max_redirects = 0; })).send(get(origin.url("/r1")));
  ASSERT_TRUE(not_followed.ok()) << not_followed.error().message();
  EXPECT_EQ(not_followed->status, 302);
  EXPECT_EQ(find_header(not_followed->headers, "Location"), "/r2");
}

TEST_F(ClientTest, AFollowedRedirectOfAnyThreeHundredCodeIsNotTheResponse) {
  // libcurl follows the Location of every 3xx answer, not only of 301/302/303/307/308.
  const int codes[] = {300, 304, 305, 306};
  for (const int code : codes) {
    origin.server().Get("/c" + std::to_string(code),
                        [code](const httplib::Request&, httplib::Response& res) {
                          res.status = code;
                          res.set_header("Location", "/final");
                          res.set_header("X-Hop", "first");
                        });
  }
  origin.server().Get("/final", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("landed", "text/plain");
  });
  ASSERT_GT(origin.start(), 0);
  for (const int code : codes) {
    SCOPED_TRACE(code);
    Result<Response> response = Client().send(get(origin.url("/c" + std::to_string(code))));
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "landed");
    EXPECT_EQ(find_header(response->headers, "X-Hop"), std::nullopt);
  }
}

TEST_F(ClientTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
  // 127.0.0.2 is another host on the loopback network: a redirect there leaves the origin.
  LoopbackServer other("127.0.0.2");
  std::mutex seen_mutex;
  std::vector<Headers> seen;
  other.server().Get("/landing", [&](const httplib::Request& req, httplib::Response& res) {
    Headers headers;
    for (const auto& [name, value] : req.headers) headers.push_back({name, value});
    std::lock_guard lock(seen_mutex);
    seen.push_back(std::move(headers));
    res.set_content("landed", "text/plain");
  });
  ASSERT_GT(other.start(), 0);
  origin.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/landing"));
  });
  origin.server().Get(
      "/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final"); });
  origin.server().Get("/final", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("x-api-key"), "text/plain");
  });
  ASSERT_GT(origin.start(), 0);

  struct Case {
    const char* name;
    Headers defaults;
    Headers headers;
    bool followed;
  };
  const Case cases[] = {
      {"api key", {}, {{"x-api-key", "sk-secret"}, {"anthropic-version", "2023-06-01"}}, false},
      {"bearer", {}, {{"Authorization", "Bearer sk-secret"}}, false},
      {"default header", {{"api-key", "sk-secret"}}, {}, false},
      {"cookie", {}, {{"Cookie", "session=sk-secret"}}, false},
      {"no credential", {{"X-Tessaloom-Product", "tessaloom"}}, {{"Accept", "*/*"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(seen_mutex);
      seen.clear();
    }
    const Client client =
        client_with(with([&](ClientConfig& config) { config.default_headers = c.defaults; }));
    Result<Response> response = client.send(get(origin.url("/away"), c.headers));
    ASSERT_TRUE(response.ok()) << response.error().message();
    std::lock_guard lock(seen_mutex);
    if (c.followed) {
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "landed");
      ASSERT_EQ(seen.size(), 1u);
    } else {
      // The redirect is the answer; the other host never hears of the request.
      EXPECT_EQ(response->status, 302);
      EXPECT_EQ(find_header(response->headers, "Location"), other.url("/landing"));
      EXPECT_TRUE(seen.empty());
    }
    for (const Headers& headers : seen) {
      for (const Header& h : headers) EXPECT_EQ(h.value.find("sk-secret"), std::string::npos);
    }
  }

  // Within the origin a credential still follows the redirect.
  Result<Response> same = Client().send(get(origin.url("/here"), {{"x-api-key", "sk-secret"}}));
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(same->status, 200);
  EXPECT_EQ(same->body, "sk-secret");
}

TEST_F(ClientTest, RefusesSchemesOtherThanHttp) {
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    Result<Response> response = Client().send(get(url));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().code(), "http_url");
  }
}

TEST_F(ClientTest, NeverTakesAProxyFromTheEnvironment) {
  origin.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  ASSERT_GT(origin.start(), 0);
  FakeProxy proxy;
  ASSERT_GT(proxy.port(), 0);
  const char* names[] = {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) setenv(name, proxy.url().c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");

  Result<Response> response = Client().send(get(origin.url("/")));
  for (const char* name : names) unsetenv(name);

  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ(response->body, "direct");
  EXPECT_TRUE(proxy.request_lines().empty());
}

TEST_F(ClientTest, ExplicitProxyCarriesRequestsExceptToBypassedHosts) {
  origin.server().Get("/here", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  ASSERT_GT(origin.start(), 0);
  FakeProxy proxy;
  ASSERT_GT(proxy.port(), 0);
  const Client client = client_with(with([&](ClientConfig& c) {
    c.proxy = ProxyConfig{proxy.url(), "127.0.0.1", ""};
  }));

  Result<Response> proxied = client.send(get("http://127.0.0.2:9/far?q=1"));
  Result<Response> bypassed = client.send(get(origin.url("/here")));

  ASSERT_TRUE(proxied.ok()) << proxied.error().message();
  EXPECT_EQ(proxied->body, FakeProxy::kBody);
  ASSERT_TRUE(bypassed.ok()) << bypassed.error().message();
  EXPECT_EQ(bypassed->body, "direct");
  EXPECT_EQ(proxy.request_lines(),
            std::vector<std::string>{"GET http://127.0.0.2:9/far?q=1 HTTP/1.1"});
}

TEST_F(ClientTest, ProxyPasswordNeverReachesAnErrorText) {
  const std::string refused = std::to_string(testing::refused_port());
  const std::string urls[] = {
      "http://alice:s3cr3t@127.0.0.1:" + refused,
      "ftp://alice:s3cr3t@127.0.0.1:" + refused,  // libcurl quotes a proxy it cannot use
      "socks5h://alice:s3cr3t@127.0.0.1:" + refused,
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const Client client = client_with(with([&](ClientConfig& c) {
      c.proxy = ProxyConfig{url, "", "proxy-shown-here"};
    }));
    Result<Response> response = client.send(get("http://127.0.0.2:9/"));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message().find("s3cr3t"), std::string::npos)
        << response.error().message();
  }
}

TEST_F(ClientTest, HandlerExceptionBecomesAnError) {
  origin.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "text/plain");
  });
  ASSERT_GT(origin.start(), 0);

  StreamHandlers handlers;
  handlers.on_data = [](std::string_view) -> bool { throw std::runtime_error("handler broke"); };
  Result<StreamResult> result = Client().stream(get(origin.url("/")), handlers);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "http_callback: handler broke");
}

TEST(CheckProxyUrl, AcceptsWhatLibcurlCanUse) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"http://proxy.corp:8080", true},
      {"https://proxy.corp", true},
      {"socks5h://user:pw@10.0.0.1:1080", true},
      {"SOCKS4://10.0.0.1:1080", true},
      {"http://[::1]:3128", true},
      {"http://proxy:99999", false},
      {"http://proxy:port", false},
      {"http://", false},
      {"ftp://proxy:21", false},
      {"http://pro xy:80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Status status = check_proxy_url(c.url);
    EXPECT_EQ(status.ok(), c.ok) << (status.ok() ? "" : status.error().message());
  }
}

}  // namespace
}  // namespace tess::http
