// A loopback OpenAI-compatible embeddings server for tests (127.0.0.1, ephemeral port) and
// the texts it recognises: "tK" is answered with the vector [K, 1], so after normalisation
// v[0] / v[1] == K tells which text a vector belongs to.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "indexing/embed_types.h"

namespace tess::indexing::testing {

inline std::vector<std::string> numbered_texts(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back("t" + std::to_string(i));
  return out;
}

inline Json vectors_for(const std::vector<std::string>& inputs, size_t count) {
  Json data = Json::array();
  for (size_t i = 0; i < count && i < inputs.size(); ++i) {
    // Texts that are not "tK" get K = 0.
    float k = 0.0f;
    if (inputs[i].size() > 1 && inputs[i][0] == 't' &&
        inputs[i].find_first_not_of("0123456789", 1) == std::string::npos) {
      k = std::stof(inputs[i].substr(1));
    }
    data.push_back({{"embedding", {k, 1.0f}}, {"index", i}, {"object", "embedding"}});
  }
  return {{"data", data}, {"model", "m"}, {"object", "list"}};
}

inline void expect_in_order(const Vectors& got, size_t n) {
  ASSERT_EQ(got.size(), n);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got[i].size(), 2u);
    EXPECT_NEAR(got[i][0] / got[i][1], static_cast<float>(i), 1e-3);
  }
}

// An OpenAI-compatible embeddings server on 127.0.0.1 with an ephemeral port. The handler
// decides the answer; the server records what every request carried.
class EmbedServer {
 public:
  struct Seen {
    size_t inputs = 0;
    std::string authorization;  // "<none>" when the header was absent
    Json body;
  };
  using Handler = std::function<void(const std::vector<std::string>& inputs, httplib::Response&)>;

  explicit EmbedServer(Handler handler) : handler_(std::move(handler)) {
    server_.Post("/v1/embeddings", [this](const httplib::Request& req, httplib::Response& res) {
      Json body = Json::parse(req.body);
      std::vector<std::string> inputs = body.at("input").get<std::vector<std::string>>();
      {
        std::lock_guard lock(mu_);
        seen_.push_back(
            {inputs.size(),
             req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>",
             body});
      }
      handler_(inputs, res);
    });
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so the destructor could not end it.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~EmbedServer() {
    server_.stop();
    thread_.join();
  }

  std::string base_url(const std::string& suffix = "/v1") const {
    return "http://127.0.0.1:" + std::to_string(port_) + suffix;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<size_t> sizes() {
    std::vector<size_t> out;
    for (const Seen& s : seen()) out.push_back(s.inputs);
    return out;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

inline void reply(const std::vector<std::string>& inputs, httplib::Response& res, size_t count) {
  res.status = 200;
  res.set_content(to_compact(vectors_for(inputs, count)), "application/json");
}

}  // namespace tess::indexing::testing
