/*
 * Runs `llm_call_stream` against servers on the loopback address and checks both the result it
 * returns and the request it sent. A test first queues its replies on the fake provider and sets
 * limits or hooks on the fixture, because `call()` copies the limits and returns only when the
 * whole exchange is over. The fixture owns the client, the cancel flag and the delta handler, and
 * the call borrows them by pointer. `ok()` and `error()` then unwrap the result variant, and the
 * requests recorded by the fake provider are compared last.
 */
#include "llm/provider_call.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "llm/error_codes.h"
#include "llm/gateway_envelope.h"
#include "llm/testing/fake_provider.h"
#include "wrap/crypto/base64.h"
#include "wrap/crypto/crypto.h"

namespace tess::llm {
namespace {

using testing::FakeProvider;
using testing::openai_delta;
using testing::openai_stream;
using testing::ScriptedReply;
using testing::sse;
using testing::status_reply;

// Accepts connections and closes each one after reading the request, without answering.
class SilentCloser {
 public:
  // Binding to port 0 lets the kernel pick a free port, which `getsockname` reads back, so tests
  // running in parallel do not compete for a fixed one. The socket listens before the constructor
  // returns, so a client may connect to `url()` at once.
  SilentCloser() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread accepts a single connection and then ends, so one object serves one call.
    thread_ = std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      // What is read is thrown away, so one read of at most 4096 bytes will do.
      char buffer[4096];
      (void)::recv(client, buffer, sizeof(buffer), 0);
      ::close(client);
    });
  }
  // The order matters: the shutdown wakes a thread that is still blocked in `accept` when no
  // client ever came, so the join can return. The join is needed because destroying a joinable
  // `std::thread` terminates the program, and because the thread uses this object's members.
  ~SilentCloser() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class ProviderCallTest : public ::testing::Test {
 protected:
  // Leaves `mode` at its default, which makes a direct provider call; gateway tests set it to
  // "gateway" afterwards.
  ModelCfg model(std::string endpoint, std::string provider = "openai") {
    ModelCfg m;
    m.provider = std::move(provider);
    m.model = "gpt-4o-mini";
    m.endpoint = std::move(endpoint);
    m.api_key = "sk-test-key";
    m.temperature = 0.5;
    m.top_p = 0.9;
    return m;
  }

  // Passing a gateway target alone does not select the gateway: the tests that want it also set
  // the model's `mode`.
  ProviderResult call(const ModelCfg& m, const GatewayTarget* gateway = nullptr) {
    ProviderCallInput in;
    in.start = Clock::now();
    // Only the number named in the timeout text. The wait itself comes from `limits_`, so a test
    // can wait 150 ms and still expect "45s" in the message.
    in.first_token_timeout_seconds = 45;
    in.client = &client_;
    in.model = &m;
    in.system_prompt = "sys";
    in.user_prompt = "question";
    in.cancel = &cancel_;
    in.on_delta = &on_delta_;
    in.gateway = gateway;
    in.limits = limits_;
    return llm_call_stream(in);
  }

  // On a failed call this records a test failure and returns an empty static outcome, so the
  // caller's remaining checks run without a null dereference. Otherwise the reference points into
  // `r`, so the caller must keep the result in a variable and not pass a temporary.
  static const ProviderOutcome& ok(const ProviderResult& r) {
    if (const auto* a = std::get_if<ProviderAttempt>(&r)) ADD_FAILURE() << a->error;
    static const ProviderOutcome none;
    const auto* o = std::get_if<ProviderOutcome>(&r);
    return o != nullptr ? *o : none;
  }
  // Returns a copy, so unlike `ok()` it can be used directly on the temporary that `call()`
  // returns.
  static std::string error(const ProviderResult& r) {
    const auto* a = std::get_if<ProviderAttempt>(&r);
    if (a == nullptr) {
      ADD_FAILURE() << "the call succeeded";
      return "";
    }
    return a->error;
  }

  FakeProvider provider_;
  http::Client client_;
  std::atomic<bool> cancel_{false};
  std::vector<std::string> pieces_;
  // Optional hook that runs inside the delta handler, after the piece is stored; it lets a test
  // act in the middle of a stream.
  std::function<void(std::string_view)> on_piece_;
  DeltaHandler on_delta_ = [this](std::string_view p) {
    pieces_.emplace_back(p);
    if (on_piece_) on_piece_(p);
  };
  ProviderLimits limits_;
};

TEST_F(ProviderCallTest, OpenAiStreamAndTheRequestItSent) {
  ScriptedReply reply = openai_stream({"Hel", "lo"});
  // Places the usage event just ahead of the stream's last chunk.
  reply.chunks.insert(reply.chunks.end() - 1, testing::openai_usage(11, 2));
  provider_.push(reply);
  // The endpoint already ends in "/v1/". The path check below proves that the slash is not doubled
  // and the version segment is not repeated.
  const ProviderResult r = call(model(provider_.url("/v1/")));
  const ProviderOutcome& o = ok(r);
  EXPECT_EQ(o.content, "Hello");
  EXPECT_EQ(o.finish_reason, "stop");
  EXPECT_EQ(o.prompt_tokens, 11);
  EXPECT_EQ(o.completion_tokens, 2);
  // The test sets no token limit, so 1024 is the default, and the same number has to appear in the
  // request body.
  EXPECT_EQ(o.max_tokens, 1024);
  EXPECT_EQ(o.reasoning_control, "none");
  EXPECT_FALSE(o.reasoning_model);
  EXPECT_GE(o.total_ms, o.connect_ms);
  EXPECT_EQ(pieces_, (std::vector<std::string>{"Hel", "lo"}));

  const std::vector<testing::RecordedRequest> sent = provider_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/v1/chat/completions");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-test-key");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].has_header("X-Tessaloom-Product"));
  // Compared byte for byte, which works because the object keys are written in alphabetical order,
  // also inside each message.
  EXPECT_EQ(sent[0].body,
            R"({"max_tokens":1024,"messages":[{"content":"sys","role":"system"},)"
            R"({"content":"question","role":"user"}],"model":"gpt-4o-mini","stream":true,)"
            R"("stream_options":{"include_usage":true},"temperature":0.5,"top_p":0.9})");
}

// The stream reader never sees the prompts, so with no usage event the call itself has to fill in
// this count from them.
TEST_F(ProviderCallTest, MissingPromptUsageIsEstimated) {
  provider_.push(openai_stream({"x"}));
  const ProviderResult r = call(model(provider_.url()));
  const ProviderOutcome& o = ok(r);
  // 3 characters give ceil(1.65) = 2 and 8 characters give ceil(4.4) = 5.
  EXPECT_EQ(o.prompt_tokens, 2 + 5);  // "sys" and "question"
}

// The "event:" line before the first payload is there to be ignored: the event kind is taken from
// the "type" member of the JSON.
TEST_F(ProviderCallTest, AnthropicMessagesStream) {
  ScriptedReply reply;
  reply.chunks = {
      "event: message_start\n" +
          sse({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 25}}}}}}),
      sse({{"type", "content_block_delta"}, {"delta", {{"text", "Bonjour"}}}}),
      sse({{"type", "message_delta"},
           {"delta", {{"stop_reason", "end_turn"}}},
           {"usage", {{"output_tokens", 3}}}}),
      sse({{"type", "message_stop"}})};
  provider_.push(reply);
  const ProviderResult r = call(model(provider_.url(), "anthropic"));
  const ProviderOutcome& o = ok(r);
  EXPECT_EQ(o.content, "Bonjour");
  // Passed through unchanged; the reader renames only "max_tokens".
  EXPECT_EQ(o.finish_reason, "end_turn");
  EXPECT_EQ(o.prompt_tokens, 25);
  EXPECT_EQ(o.completion_tokens, 3);

  const auto sent = provider_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/messages");
  // This format carries the key in its own header, and the bearer header must then be absent.
  EXPECT_EQ(sent[0].header("x-api-key"), "sk-test-key");
  EXPECT_EQ(sent[0].header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(sent[0].has_header("Authorization"));
}

TEST_F(ProviderCallTest, GatewayPostsTheSealedBody) {
  provider_.push(openai_stream({"via gateway"}));
  // A gateway call must not contact the model's own endpoint; the request has to arrive at the
  // target's address instead.
  ModelCfg m = model("https://ignored.test");
  m.mode = "gateway";
  const GatewayTarget target{provider_.url("/"), "gw-secret"};
  const ProviderResult r = call(m, &target);
  const ProviderOutcome& o = ok(r);
  EXPECT_EQ(o.content, "via gateway");
  EXPECT_EQ(o.reasoning_control, "none");

  const auto sent = provider_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/chat/completions");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-test-key");
  const Json envelope = Json::parse(sent[0].body);
  const Json& inner = envelope.at("encrypted");
  // The envelope uses the URL-safe base64 alphabet without padding. This maps it back to the
  // standard alphabet and pads to a multiple of four: a text of 22 characters gets two "=".
  auto decode = [](std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4 != 0) text += '=';
    return crypto::base64_decode(text).value();
  };
  std::vector<uint8_t> sealed = decode(inner.at("data").get<std::string>());
  const std::vector<uint8_t> tag = decode(inner.at("tag").get<std::string>());
  // The envelope carries ciphertext and tag apart, while the open function takes them joined with
  // the tag last.
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  // Derived here independently from the shared secret, the label and the context, so a change to
  // any of them on the sealing side breaks this test. 32 bytes is the AES-256 key length.
  auto key = crypto::hkdf_sha256(crypto::as_bytes("gw-secret"), crypto::as_bytes(kEnvelopeLabel),
                                 crypto::as_bytes(kEnvelopeContext), 32);
  auto plain = crypto::aes256_gcm_open(key->view(), decode(inner.at("iv").get<std::string>()),
                                       sealed, crypto::as_bytes(kEnvelopeLabel));
  // GCM authenticates what it decrypts, so a wrong key or an altered byte fails here and does not
  // yield wrong text below.
  ASSERT_TRUE(plain.ok());
  // Unlike the direct request, the sealed body has no `stream_options` and no `top_p`, although
  // the model sets `top_p` to 0.9.
  EXPECT_EQ(std::string(plain->begin(), plain->end()),
            R"({"max_tokens":1024,"messages":[{"content":"sys","role":"system"},)"
            R"({"content":"question","role":"user"}],"model":"gpt-4o-mini","stream":true,)"
            R"("temperature":0.5})");
}

TEST_F(ProviderCallTest, StatusRepliesAreClassifiedWithTheKeyMasked) {
  struct Case {
    int status;
    std::string body;
    bool gateway;
    std::string want;
  };
  // A direct call gets a code by kind of status: 401, 429 and the 5xx range differ. Through the
  // gateway the code is built from the number alone, so 429 becomes "gateway_http_429" and not
  // "rate_limited". The first case also shows the API key echoed by the provider turned into
  // "***".
  const std::vector<Case> cases = {
      {401, R"({"error":"invalid key sk-test-key"})", false,
       R"(auth_401: {"error":"invalid key ***"})"},
      {429, "too many requests", false, "rate_limited: too many requests"},
      {503, "down", false, "provider_5xx: 503 down"},
      {503, "busy", true, "gateway_http_503: busy"},
      {429, "slow", true, "gateway_http_429: slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // One reply is queued for one call, so a retry inside the call would find no scripted answer.
    provider_.push(status_reply(c.status, c.body));
    ModelCfg m = model(provider_.url());
    const GatewayTarget target{provider_.url(), "s"};
    if (c.gateway) m.mode = "gateway";
    const ProviderResult r = call(m, c.gateway ? &target : nullptr);
    EXPECT_EQ(error(r), c.want);
    if (const auto* a = std::get_if<ProviderAttempt>(&r)) {
      EXPECT_GE(a->total_ms, a->connect_ms);
      // The reply was an error status, so no content was ever timed.
      EXPECT_EQ(a->first_token_ms, 0u);
    }
  }
}

TEST_F(ProviderCallTest, StalledHeadersHitTheHeaderDeadline) {
  limits_.header_deadline = std::chrono::milliseconds(150);
  ScriptedReply stall = openai_stream({"late"});
  stall.stall = true;
  provider_.push(stall);
  ModelCfg m = model(provider_.url());
  // A large model timeout must not stretch the header wait, which stays at 150 ms.
  m.timeout = 600;
  const ProviderResult r = call(m);
  EXPECT_EQ(error(r), kHeaderTimeoutText);
  const auto& a = std::get<ProviderAttempt>(r);
  EXPECT_GE(a.connect_ms, 150u);
  // The call ended while waiting for headers, so no later phase adds to the total.
  EXPECT_EQ(a.connect_ms, a.total_ms);
}

TEST_F(ProviderCallTest, ReasoningWithoutContentHitsTheFirstTokenDeadline) {
  limits_.first_token_wait = std::chrono::milliseconds(150);
  auto hold = std::make_shared<http::testing::Gate>();
  ScriptedReply reply;
  reply.chunks = {sse({{"choices", Json::array({{{"delta", {{"reasoning_content", "hmm"}}}}})}}),
                  openai_delta("too late"), testing::sse_done()};
  // Chunk indexes start at 0, so this holds back "too late" while the reasoning chunk goes out.
  reply.hold_chunk(1, hold);
  provider_.push(reply);
  const ProviderResult r = call(model(provider_.url()));
  // Opened only after the call has returned, so the content cannot reach the reader before its
  // deadline.
  hold->open();
  EXPECT_EQ(error(r), "first_token_timeout: no content delta within 45s (headers received)");
  const auto& a = std::get<ProviderAttempt>(r);
  // For this failure the field holds the time spent waiting, not 0.
  EXPECT_GE(a.first_token_ms, 150u);
  // Reasoning text is counted by the reader but never handed to the delta handler.
  EXPECT_TRUE(pieces_.empty());
}

TEST_F(ProviderCallTest, BrokenStreamIsInterrupted) {
  ScriptedReply reply;
  reply.chunks = {openai_delta("partial")};
  reply.break_after = true;
  provider_.push(reply);
  const std::string text = error(call(model(provider_.url())));
  // Only the code is compared, since the detail after it depends on how the connection broke.
  EXPECT_TRUE(text.starts_with("stream_interrupted: ")) << text;
  EXPECT_EQ(pieces_, std::vector<std::string>{"partial"});
}

TEST_F(ProviderCallTest, CancelWhileStreamingKeepsTheTextSoFar) {
  auto second = std::make_shared<http::testing::Gate>();
  ScriptedReply reply = openai_stream({"Hel", "lo", "!"});
  reply.hold_chunk(1, second);
  provider_.push(reply);
  // The flag is set before the gate opens, so "lo" cannot arrive ahead of the stop. Opening the
  // gate lets the fake provider go on with its reply.
  on_piece_ = [&](std::string_view) {
    cancel_ = true;
    second->open();
  };
  const ProviderResult r = call(model(provider_.url()));
  const ProviderOutcome& o = ok(r);
  // A stop by the user counts as success: the result is an outcome, not an attempt.
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.content, "Hel");
}

TEST_F(ProviderCallTest, ProviderErrorEventEndsTheCall) {
  ScriptedReply reply;
  reply.chunks = {
      sse({{"error", {{"message", "quota_429: key sk-test-key is out\x01 of quota"}}}})};
  provider_.push(reply);
  // The provider's message becomes the error text, with the key masked and the control character
  // replaced by a space, hence the two spaces before "of".
  EXPECT_EQ(error(call(model(provider_.url()))), "quota_429: key *** is out  of quota");
}

// A finish reason is enough for the reader to succeed, so this failure comes from a check made
// after the read. The reader's finish reason and the request's settings must survive the change
// from outcome to attempt.
TEST_F(ProviderCallTest, EmptyStreamFailsTheCompletionCheckKeepingItsCounters) {
  provider_.push(openai_stream({}, "length"));
  const ProviderResult r = call(model(provider_.url()));
  EXPECT_TRUE(error(r).starts_with("output_budget_exhausted: "));
  const auto& a = std::get<ProviderAttempt>(r);
  EXPECT_EQ(a.finish_reason, "length");
  EXPECT_EQ(a.max_tokens, 1024);
  EXPECT_EQ(a.reasoning_control, "none");
}

TEST_F(ProviderCallTest, TransportFailures) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(http::testing::refused_port());
  EXPECT_TRUE(error(call(model(refused))).starts_with("tcp_unreachable: "));

  // The empty endpoint is no configuration error here, because a gateway call takes its address
  // from the target.
  ModelCfg gateway = model("");
  gateway.mode = "gateway";
  const GatewayTarget refused_target{refused, "s"};
  EXPECT_TRUE(error(call(gateway, &refused_target)).starts_with("tcp_unreachable: "));

  // The connection succeeds but no response follows, which has to give a different code from a
  // refused connection.
  SilentCloser closer;
  const GatewayTarget closing{closer.url(), "s"};
  const std::string text = error(call(gateway, &closing));
  EXPECT_TRUE(text.starts_with("gateway_request_failed: ")) << text;

  ModelCfg bad_key = model(provider_.url());
  // A line feed is not allowed in a header value, so the call fails before anything is sent, and
  // the error text must not reveal the key.
  bad_key.api_key = "sk\nx";
  const std::string header = error(call(bad_key));
  EXPECT_TRUE(header.starts_with("connect_failed: ")) << header;
  EXPECT_EQ(header.find("sk\nx"), std::string::npos);
  EXPECT_EQ(provider_.request_count(), 0u);
}

TEST_F(ProviderCallTest, ConfigurationFailuresSendNothing) {
  // An endpoint of spaces only counts as missing.
  const ProviderResult r = call(model("   "));
  EXPECT_EQ(error(r), "endpoint_missing: Enter the API endpoint in the model configuration");
  EXPECT_EQ(std::get<ProviderAttempt>(r).connect_ms, 0u);
  EXPECT_EQ(provider_.request_count(), 0u);
}

}  // namespace
}  // namespace tess::llm
