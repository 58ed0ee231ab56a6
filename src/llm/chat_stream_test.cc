#include "llm/chat_stream.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "base/json.h"
#include "conversations/prompt.h"
#include "llm/payload_secret.h"
#include "llm/testing/chat_fixture.h"
#include "platform/testing/recorded_event.h"
#include "records/record_json.h"
#include "store/app_state.h"
#include "store/vault.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::llm {
namespace {

using testing::openai_delta;
using testing::openai_stream;
using testing::ScriptedReply;
using testing::status_reply;

constexpr const char* kChunk = "The quarterly revenue grew by twelve percent in 2023.";

class ChatStreamTest : public testing::ChatFixture {
 protected:
  ChatRequest request(std::string query = "quarterly revenue", std::string session = "") {
    ChatRequest r;
    r.session_id = std::move(session);
    r.query = std::move(query);
    r.kb_id = "kb_1";
    r.model = model();
    r.top_k = 4;
    return r;
  }
  Result<ChatStreamResult> ask(const ChatRequest& req) {
    ChatStreamOptions options;
    options.limits = limits_;
    options.resolver = &resolver_;
    return chat_stream_body(shell_, state(), req, options);
  }
  ChatStreamResult ask_ok(const ChatRequest& req) {
    Result<ChatStreamResult> r = ask(req);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : ChatStreamResult{};
  }
  // The stored assistant row and trace row of an answer.
  std::vector<std::string> stored(const ChatStreamResult& r, const std::string& column_name) {
    return column("SELECT " + column_name + " FROM messages WHERE id = ?1", r.message.id);
  }
  std::string trace(const ChatStreamResult& r, const std::string& column_name) {
    const auto rows =
        column("SELECT " + column_name + " FROM traces WHERE trace_id = ?1", r.trace_id);
    return rows.empty() ? "<no trace>" : rows[0];
  }
};

TEST_F(ChatStreamTest, NoEvidenceMakesNoModelCall) {
  const ChatStreamResult r = ask_ok(request());
  EXPECT_TRUE(r.evidence.empty());
  EXPECT_EQ(r.message.content, "");
  EXPECT_FALSE(r.degraded);
  EXPECT_FALSE(r.degraded_reason);
  EXPECT_FALSE(r.message.llm_diagnostics);
  EXPECT_EQ(provider_.request_count(), 0u);
  EXPECT_EQ(trace(r, "status"), "degraded");
  EXPECT_EQ(trace(r, "result_summary"), "No local evidence matched; no model call.");
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(ChatStreamTest, PreflightWithoutAModelCall) {
  add_document({kChunk});
  struct Case {
    const char* name;
    std::string gateway_url;
    bool online;
    std::string mode;
    std::string key;
    std::string endpoint;
    const char* reason;
  };
  const Case cases[] = {
      {"offline", "", false, "", "sk", "http://x.test", "offline"},
      {"gateway without URL", "", true, "gateway", "sk", "", "gateway_unconfigured"},
      {"gateway without key", "https://gw.test", true, "gateway", "", "", "no_api_key"},
      {"direct without endpoint", "", true, "", "sk", "", "no_api_key"},
      {"direct without key", "", true, "", "", "http://x.test", "no_api_key"},
      {"offline beats the rest", "", false, "gateway", "", "", "offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_state(c.gateway_url);
    add_document({kChunk});
    state().online = c.online;
    ChatRequest req = request();
    req.model.mode = c.mode;
    req.model.api_key = c.key;
    req.model.endpoint = c.endpoint;
    const ChatStreamResult r = ask_ok(req);
    ASSERT_FALSE(r.evidence.empty());
    EXPECT_TRUE(r.degraded);
    EXPECT_EQ(r.degraded_reason, c.reason);
    EXPECT_EQ(r.offline, !c.online);
    EXPECT_EQ(r.message.content, conversations::format_evidence_list(r.evidence));
    EXPECT_FALSE(r.message.llm_diagnostics);
    EXPECT_FALSE(r.message.failed);
    EXPECT_EQ(trace(r, "status"), "degraded");
  }
  EXPECT_EQ(provider_.request_count(), 0u);
}

TEST_F(ChatStreamTest, StreamedAnswerSendsExactDeltaEventsAndIsStored) {
  add_document({kChunk});
  provider_.push(openai_stream({"Revenue ", "grew [1]."}));
  const ChatStreamResult r = ask_ok(request());

  const auto events = shell_.events();
  ASSERT_EQ(events.size(), 2u);
  const std::string session = column("SELECT id FROM sessions")[0];
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i].name, "chat:delta");
    EXPECT_EQ(events[i].text, std::string(R"({"delta":")") + (i == 0 ? "Revenue " : "grew [1].") +
                                  R"(","messageId":")" + r.message.id + R"(","sessionId":")" +
                                  session + R"("})");
  }
  EXPECT_EQ(r.message.content, "Revenue grew [1].");
  EXPECT_FALSE(r.degraded);
  EXPECT_FALSE(r.stopped);
  EXPECT_FALSE(r.message.failed);
  ASSERT_TRUE(r.message.llm_diagnostics);
  const std::regex line(
      "connect=\\d+ms first_token=\\d+ms total=\\d+ms attempts=1 model=gpt-4o-mini api=openai "
      "code=ok finish=stop max_tokens=1024 completion_tokens=\\d+ reasoning_tokens=0 "
      "reasoning_model=false reasoning_control=none proxy=none");
  EXPECT_TRUE(std::regex_match(*r.message.llm_diagnostics, line)) << *r.message.llm_diagnostics;
  EXPECT_EQ(stored(r, "content"), std::vector<std::string>{"Revenue grew [1]."});
  EXPECT_EQ(stored(r, "llm_diagnostics"), std::vector<std::string>{*r.message.llm_diagnostics});
  EXPECT_EQ(trace(r, "status"), "ok");
  EXPECT_EQ(trace(r, "result_summary"), "1 evidence chunks cited from kb_1.");
  EXPECT_EQ(trace(r, "request_json").find("sk-live-secret"), std::string::npos);
  ASSERT_TRUE(r.message.trust);
  EXPECT_FALSE(stored(r, "trust_json")[0].empty());

  // The prompt reached the provider with the evidence in it.
  const auto sent = provider_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("twelve percent"), std::string::npos);
}

TEST_F(ChatStreamTest, RetryableFailuresAreRetriedUpToThreeAttempts) {
  add_document({kChunk});
  provider_.push(status_reply(503, "busy"));
  provider_.push(status_reply(502, "bad gateway"));
  provider_.push(openai_stream({"third time"}));
  limits_.backoff_step = std::chrono::milliseconds(40);
  const ChatStreamResult r = ask_ok(request());
  EXPECT_EQ(r.message.content, "third time");
  const auto sent = provider_.requests();
  ASSERT_EQ(sent.size(), 3u);
  // One step after the first attempt, two after the second.
  EXPECT_GE(sent[1].at - sent[0].at, std::chrono::milliseconds(40));
  EXPECT_GE(sent[2].at - sent[1].at, std::chrono::milliseconds(80));
  ASSERT_TRUE(r.message.llm_diagnostics);
  EXPECT_NE(r.message.llm_diagnostics->find(" attempts=3 "), std::string::npos);
}

TEST_F(ChatStreamTest, FinalFailureAnswersWithTheEvidence) {
  add_document({kChunk});
  provider_.push(status_reply(401, R"({"error":"bad key sk-live-secret"})"));
  ::testing::internal::CaptureStderr();
  const ChatStreamResult r = ask_ok(request());
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(provider_.request_count(), 1u);  // auth_401 is final
  EXPECT_TRUE(r.degraded);
  EXPECT_EQ(r.degraded_reason, "auth_401");
  EXPECT_TRUE(r.message.failed);
  EXPECT_EQ(r.message.content, conversations::format_evidence_list(r.evidence));
  ASSERT_TRUE(r.message.llm_diagnostics);
  EXPECT_NE(
      r.message.llm_diagnostics->find(" attempts=1 model=gpt-4o-mini api=openai code=auth_401 "),
      std::string::npos);
  EXPECT_EQ(trace(r, "status"), "fail");
  EXPECT_EQ(trace(r, "error"), R"(auth_401: {"error":"bad key ***"})");
  EXPECT_NE(err.find("[chat] provider call failed: auth_401: {\"error\":\"bad key ***\"}\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("sk-live-secret"), std::string::npos);
}

TEST_F(ChatStreamTest, NoRetryOnceContentReachedTheInterface) {
  add_document({kChunk});
  ScriptedReply broken;
  broken.chunks = {openai_delta("half")};
  broken.break_after = true;
  provider_.push(broken);
  provider_.push(openai_stream({"never asked"}));
  ::testing::internal::CaptureStderr();
  const ChatStreamResult r = ask_ok(request());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(provider_.request_count(), 1u);
  EXPECT_EQ(r.degraded_reason, "stream_interrupted");
  EXPECT_EQ(shell_.events().size(), 1u);
}

TEST_F(ChatStreamTest, UnusableProxyGivesThePreflightLine) {
  add_document({kChunk});
  ChatRequest req = request();
  req.model.proxy = "ftp://user:pw@proxy.test:21";
  const ChatStreamResult r = ask_ok(req);
  EXPECT_EQ(provider_.request_count(), 0u);
  EXPECT_TRUE(r.degraded);
  EXPECT_EQ(r.degraded_reason, "proxy_invalid");
  EXPECT_TRUE(r.message.failed);
  const std::string error =
      "proxy_invalid: unsupported proxy scheme in ftp://user:***@proxy.test:21; use "
      "http://host:port or socks5://host:port";
  EXPECT_EQ(r.message.llm_diagnostics,
            "connect=0ms first_token=0ms total=0ms attempts=0 model=gpt-4o-mini api=openai "
            "code=proxy_invalid proxy=" +
                error + " raw=" + error);
  EXPECT_EQ(trace(r, "status"), "fail");
}

TEST_F(ChatStreamTest, CancelWhileStreamingKeepsTheTextReceived) {
  add_document({kChunk});
  auto second = std::make_shared<http::testing::Gate>();
  ScriptedReply reply = openai_stream({"Hel", "lo"});
  reply.hold_chunk(1, second);
  provider_.push(reply);
  auto answer = std::async(std::launch::async, [&] { return ask(request()); });
  ASSERT_TRUE(shell_.wait_for_event("chat:delta", std::chrono::seconds(10)));
  state().chat_cancel = true;
  second->open();
  Result<ChatStreamResult> r = answer.get();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->stopped);
  EXPECT_FALSE(r->degraded);
  EXPECT_EQ(r->message.content, "Hel");
  EXPECT_EQ(trace(*r, "status"), "ok");
  EXPECT_EQ(stored(*r, "content"), std::vector<std::string>{"Hel"});
  // The stored trust record keeps the stop, so the answer reads as stopped after a restart.
  const std::vector<std::string> trust = stored(*r, "trust_json");
  ASSERT_EQ(trust.size(), 1u);
  EXPECT_NE(trust[0].find(R"("reason":null,"stopped":true})"), std::string::npos) << trust[0];
}

TEST_F(ChatStreamTest, CancelAfterAFailedAttemptStopsWithAnEmptyAnswer) {
  add_document({kChunk});
  testing::ScriptedReply busy = status_reply(503, "busy");
  // The user cancels while the first attempt is failing; the retry never starts.
  busy.before_chunk = [this](size_t) { state().chat_cancel = true; };
  provider_.push(busy);
  provider_.push(openai_stream({"never asked"}));
  const ChatStreamResult r = ask_ok(request());
  EXPECT_EQ(provider_.request_count(), 1u);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.degraded);
  EXPECT_FALSE(r.degraded_reason);
  EXPECT_EQ(r.message.content, "");
  EXPECT_FALSE(r.message.llm_diagnostics);
  EXPECT_FALSE(r.message.failed);
  EXPECT_EQ(trace(r, "status"), "ok");
  EXPECT_NE(stored(r, "trust_json")[0].find(R"("stopped":true)"), std::string::npos);
}

TEST_F(ChatStreamTest, FirstTokenTimeoutIsNotRetried) {
  add_document({kChunk});
  limits_.first_token_wait = std::chrono::milliseconds(100);
  auto hold = std::make_shared<http::testing::Gate>();
  testing::ScriptedReply thinking;
  thinking.chunks = {
      testing::sse({{"choices", Json::array({{{"delta", {{"reasoning", "..."}}}}})}}),
      testing::sse_done()};
  thinking.hold_chunk(1, hold);
  provider_.push(thinking);
  provider_.push(openai_stream({"never asked"}));
  ::testing::internal::CaptureStderr();
  const ChatStreamResult r = ask_ok(request());
  ::testing::internal::GetCapturedStderr();
  hold->open();
  EXPECT_EQ(provider_.request_count(), 1u);
  EXPECT_EQ(r.degraded_reason, "first_token_timeout");
  EXPECT_EQ(trace(r, "error"),
            "first_token_timeout: no content delta within 45s (headers received)");
  ASSERT_TRUE(r.message.llm_diagnostics);
  EXPECT_NE(r.message.llm_diagnostics->find(" code=first_token_timeout "), std::string::npos);
}

// A model that takes the connection and says nothing: Stop, and then the end of the process,
// each end the answer as stopped at once, not at the 8 s header deadline (which would have
// made it a degraded answer; the time only says it came well before that).
TEST_F(ChatStreamTest, StopAndTheEndOfTheProcessEndAWaitForHeadersAtOnce) {
  add_document({kChunk});
  http::testing::SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  size_t connections = 0;
  for (const bool at_exit : {false, true}) {
    SCOPED_TRACE(at_exit ? "end of the process" : "stop");
    ChatRequest req = request();
    req.model.endpoint = silent.url("/v1");
    auto answer = std::async(std::launch::async, [&] { return ask(req); });
    ASSERT_TRUE(silent.wait_for_connections(++connections));
    const auto asked = std::chrono::steady_clock::now();
    if (at_exit) {
      shell_.runtime().request_stop();
    } else {
      state().chat_cancel = true;
    }
    Result<ChatStreamResult> r = answer.get();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->stopped);
    EXPECT_FALSE(r->degraded);
    EXPECT_EQ(r->message.content, "");
    EXPECT_EQ(trace(*r, "status"), "ok");
  }
}

TEST_F(ChatStreamTest, EveryAnswerClearsTheCancelFlagFirst) {
  add_document({kChunk});
  state().chat_cancel = true;
  provider_.push(openai_stream({"fresh"}));
  const ChatStreamResult r = ask_ok(request());
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.message.content, "fresh");
}

TEST_F(ChatStreamTest, GatewayUsesTheStoredPayloadSecret) {
  open_state(provider_.url("/api/v1/"));
  add_document({kChunk});
  ASSERT_TRUE(store::vault_set(test_state_->root(), kPayloadSecretKey, " stored secret ").ok());
  provider_.push(openai_stream({"sealed"}));
  ChatRequest req = request();
  req.model.mode = "gateway";
  req.model.endpoint = "";
  const ChatStreamResult r = ask_ok(req);
  EXPECT_EQ(r.message.content, "sealed");
  const auto sent = provider_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/chat/completions");
  EXPECT_TRUE(Json::parse(sent[0].body).contains("encrypted"));
}

TEST_F(ChatStreamTest, GatewayWithoutAPayloadSecretAnswersFromTheEvidence) {
  if (!default_payload_secret().empty()) GTEST_SKIP() << "this build supplies a default secret";
  open_state(provider_.url());
  add_document({kChunk});
  ChatRequest req = request();
  req.model.mode = "gateway";
  ::testing::internal::CaptureStderr();
  const ChatStreamResult r = ask_ok(req);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.degraded_reason, "payload_secret_missing");
  EXPECT_EQ(provider_.request_count(), 0u);
}

TEST_F(ChatStreamTest, PoisonedLockEndsAGatewayAnswer) {
  open_state(provider_.url());
  add_document({kChunk});
  state().db.lock().mark_failed();
  ChatRequest req = request();
  req.model.mode = "gateway";
  Result<ChatStreamResult> r = ask(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "poisoned lock: another task failed inside");
  EXPECT_EQ(provider_.request_count(), 0u);
}

TEST_F(ChatStreamTest, NewSessionTitleAndUnknownSession) {
  const std::string question = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  const ChatStreamResult r = ask_ok(request(question));
  EXPECT_EQ(column("SELECT title FROM sessions"),
            std::vector<std::string>{"一二三四五六七八九十一二三四五六七八九十一二三四"});

  Result<ChatStreamResult> missing = ask(request("q", "ses_missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(column("SELECT COUNT(*) FROM traces"), std::vector<std::string>{"1"});
}

TEST_F(ChatStreamTest, RetrievalFailureIsLoggedAndAnsweredWithoutEvidence) {
  add_document({kChunk});
  exec("DROP TABLE vectors");
  ::testing::internal::CaptureStderr();
  const ChatStreamResult r = ask_ok(request());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[retrieve] "), std::string::npos) << err;
  EXPECT_TRUE(r.evidence.empty());
  EXPECT_EQ(provider_.request_count(), 0u);
}

TEST_F(ChatStreamTest, ResultSerialisesWithItsKeys) {
  const ChatStreamResult r = ask_ok(request());
  const std::string text = serialize_chat_stream_result(r);
  EXPECT_TRUE(text.starts_with(R"({"message":{"id":")")) << text;
  EXPECT_NE(text.find(R"("offline":false,"degraded":false,"stopped":false,"degradedReason":null})"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tess::llm
