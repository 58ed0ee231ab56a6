// A scripted chat-model service for tests: a cpp-httplib server on an ephemeral loopback
// port that records every request and answers each with the next scripted reply: a status,
// a body sent as chunks of a chunked transfer (server-sent events for chat streams), an
// optional stall before the headers and a hook before each chunk, so tests can hold a stream
// at a known point instead of sleeping. Also the text of typical SSE events. For tests only.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::llm::testing {

struct ScriptedReply {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::string> chunks;
  // Close the connection after the chunks without ending the chunked body.
  bool break_after = false;
  // Wait (up to 10 s, or until the provider is destroyed) before sending anything.
  bool stall = false;
  // Runs before chunk i is written; may block on a gate.
  std::function<void(size_t index)> before_chunk;

  // Holds chunk `index` back until `gate` opens. The server's thread owns a share of the
  // gate: it may reach the gate only after the test body has returned.
  void hold_chunk(size_t index, std::shared_ptr<http::testing::Gate> gate) {
    before_chunk = [index, gate = std::move(gate)](size_t i) {
      if (i == index) gate->wait();
    };
  }
};

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  std::chrono::steady_clock::time_point at;

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class FakeProvider {
 public:
  FakeProvider() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res);
    };
    server_.server().Post(".*", handler);
    server_.server().Get(".*", handler);
    server_.start();
  }
  ~FakeProvider() {
    release_.open();
    server_.stop();
  }
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  void push(ScriptedReply reply) {
    std::lock_guard lock(mu_);
    replies_.push_back(std::move(reply));
  }
  std::string url(const std::string& path = "") const { return server_.url(path); }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t request_count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    ScriptedReply reply;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(
          {req.method, req.path, req.headers, req.body, std::chrono::steady_clock::now()});
      if (replies_.empty()) {
        reply.status = 500;
        reply.content_type = "text/plain";
        reply.chunks = {"no scripted reply"};
      } else {
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    if (reply.stall) release_.wait();
    res.status = reply.status;
    auto shared = std::make_shared<ScriptedReply>(std::move(reply));
    res.set_chunked_content_provider(shared->content_type,
                                     [shared](size_t, httplib::DataSink& sink) {
                                       for (size_t i = 0; i < shared->chunks.size(); ++i) {
                                         if (shared->before_chunk) shared->before_chunk(i);
                                         const std::string& c = shared->chunks[i];
                                         if (!sink.write(c.data(), c.size())) return false;
                                       }
                                       if (shared->break_after) return false;
                                       sink.done();
                                       return true;
                                     });
  }

  http::testing::LoopbackServer server_;
  http::testing::Gate release_;
  mutable std::mutex mu_;
  std::deque<ScriptedReply> replies_;
  std::vector<RecordedRequest> requests_;
};

// "data: {json}\n\n" lines of the two event formats.
inline std::string sse(const Json& event) { return "data: " + event.dump() + "\n\n"; }
inline std::string openai_delta(const std::string& content) {
  return sse({{"choices", Json::array({{{"delta", {{"content", content}}}, {"index", 0}}})}});
}
inline std::string openai_finish(const std::string& reason) {
  return sse({{"choices", Json::array({{{"delta", Json::object()}, {"finish_reason", reason}}})}});
}
inline std::string openai_usage(int64_t prompt, int64_t completion) {
  return sse({{"choices", Json::array()},
              {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion}}}});
}
inline std::string sse_done() { return "data: [DONE]\n\n"; }

// A complete OpenAI-compatible answer streamed as one content piece per text.
inline ScriptedReply openai_stream(const std::vector<std::string>& pieces,
                                   const std::string& finish = "stop") {
  ScriptedReply reply;
  for (const std::string& p : pieces) reply.chunks.push_back(openai_delta(p));
  reply.chunks.push_back(openai_finish(finish));
  reply.chunks.push_back(sse_done());
  return reply;
}

inline ScriptedReply status_reply(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.content_type = "application/json";
  reply.chunks = {std::move(body)};
  return reply;
}

}  // namespace tess::llm::testing
