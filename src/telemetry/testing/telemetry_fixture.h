// The fixture of the telemetry tests: the test state, and a loopback vendor service on 127.0.0.1
// that records every request and answers as the test decides (status, body, or a stall until
// released).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/app_state.h"
#include "store/testing/test_state.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::telemetry::testing {

struct SeenRequest {
  std::string method;
  std::string path;           // decoded
  std::string target;         // as sent, percent-encoding kept
  std::string authorization;  // "<none>" when absent
  std::string product;        // the product header, "<none>" when absent
  std::string content_type;
  std::string body;
};

class VendorServer {
 public:
  // Called for every request with its 0-based number; the default answers 200.
  using Responder = std::function<void(size_t index, const httplib::Request&, httplib::Response&)>;

  VendorServer() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      size_t index = 0;
      Responder responder;
      {
        std::lock_guard lock(mu_);
        index = seen_.size();
        seen_.push_back({req.method, req.path, req.target, header(req, "Authorization"),
                         header(req, "X-Tessaloom-Product"), header(req, "Content-Type"),
                         req.body});
        responder = responder_;
      }
      res.status = 200;
      if (responder) responder(index, req, res);
    };
    server_.server().Get(R"(/.*)", handle);
    server_.server().Post(R"(/.*)", handle);
    server_.server().Delete(R"(/.*)", handle);
    port_ = server_.start();
  }
  ~VendorServer() {
    release_.open();
    server_.stop();
  }
  VendorServer(const VendorServer&) = delete;
  VendorServer& operator=(const VendorServer&) = delete;

  void respond(Responder responder) {
    std::lock_guard lock(mu_);
    responder_ = std::move(responder);
  }
  // Every request gets this status and body.
  void answer(int status, std::string body = "") {
    respond([status, body](size_t, const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "text/plain");
    });
  }
  // Every request waits until the server is destroyed, so clients run into their time limit.
  void stall() {
    respond([this](size_t, const httplib::Request&, httplib::Response&) { release_.wait(); });
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  size_t count() const { return seen().size(); }
  std::string base_url() const { return server_.url(""); }
  int port() const { return port_; }

 private:
  static std::string header(const httplib::Request& req, const char* name) {
    return req.has_header(name) ? req.get_header_value(name) : "<none>";
  }

  http::testing::Gate release_;
  http::testing::LoopbackServer server_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  Responder responder_;
  int port_ = -1;
};

class TelemetryTest : public ::testing::Test, protected store::testing::TestState {
 protected:
  void set_gateway(const std::string& url) { *state_->gateway_url.lock() = url; }
  // A trace with the given id and time and every other column at its default.
  void add_trace(const std::string& id, const std::string& at, int uploaded = 0) {
    run("INSERT INTO traces(trace_id, at, uploaded) VALUES(?1, ?2, ?3)", id, at, uploaded);
  }
  // `count` traces "tr_0000".. with increasing times, oldest first.
  void add_traces(int count) {
    run("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
        "INSERT INTO traces(trace_id, at) SELECT printf('tr_%04d', i), "
        "printf('2025-01-01T00:00:%02d.%03d+00:00', i / 1000, i % 1000) FROM n",
        count);
  }
};

}  // namespace tess::telemetry::testing
