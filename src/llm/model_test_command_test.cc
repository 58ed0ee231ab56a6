/*
 * Runs model_test_body against a scripted provider and checks the result object, the requests that
 * the provider recorded and the state left behind. A test adjusts the fixture's model
 * configuration, queues a reply if one is needed and goes through the probe helper. The
 * poisoned-lock test calls the command directly, because it expects an error instead of a result
 * object. Checks that fail before the send show up as a code with zero connect time, and several
 * tests also require a request count of zero.
 */
#include "llm/model_test_command.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "llm/payload_secret.h"
#include "llm/testing/chat_fixture.h"
#include "platform/testing/recorded_event.h"
#include "store/app_state.h"

namespace tess::llm {
namespace {

using testing::openai_stream;
using testing::ScriptedReply;
using testing::status_reply;

class ModelTestTest : public testing::ChatFixture {
 protected:
  // Uses the fixture's resolver, so the process's own resolver plays no part. An error is recorded
  // as a test failure and gives a null Json, so the value is not taken from a failed Result.
  Json probe(const ModelCfg& m) {
    ModelTestOptions options;
    options.limits = limits_;
    options.resolver = &resolver_;
    Result<Json> r = model_test_body(state(), m, options);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Json();
  }
};

TEST_F(ModelTestTest, AnswerReportsCharactersAndTimes) {
  provider_.push(openai_stream({"po", "ng"}));
  const Json r = probe(model());
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["code"], nullptr);
  // The pieces "po" and "ng" are counted together, 2 + 2 = 4. The message gives the count, not the
  // answer's text.
  EXPECT_EQ(r["message"], "4 chars received");
  EXPECT_EQ(r["maxTokens"], 1024);
  EXPECT_EQ(r["model"], "gpt-4o-mini");
  EXPECT_EQ(r["proxy"], "none");
  EXPECT_GE(r["totalMs"].get<uint64_t>(), r["connectMs"].get<uint64_t>());
  // The nine keys are the ones listed at model_test_body. A new key in the result has to be
  // counted here too.
  EXPECT_EQ(r.size(), 9u);
  const auto sent = provider_.requests();
  ASSERT_EQ(sent.size(), 1u);
  // This is a plain substring search, so it also depends on the body being written without spaces
  // and with "content" before "role".
  EXPECT_NE(sent[0].body.find(R"({"content":"You are a connectivity probe.","role":"system"})"),
            std::string::npos);
  EXPECT_NE(sent[0].body.find(R"({"content":"ping","role":"user"})"), std::string::npos);
  EXPECT_TRUE(shell_.events().empty());
  // Keys in ascending byte order.
  const std::string text = r.dump();
  // "code" sorts first and is present as null on success; it is not left out.
  EXPECT_TRUE(text.starts_with(R"({"code":null,"connectMs":)")) << text;
}

TEST_F(ModelTestTest, EmojiCountAsCharacters) {
  // Each emoji is one code point but 4 bytes in UTF-8 and 2 units in UTF-16, so counting bytes
  // would give 12 and counting units 6.
  provider_.push(openai_stream({"😀😀😀"}));
  EXPECT_EQ(probe(model())["message"], "3 chars received");
}

TEST_F(ModelTestTest, ChecksBeforeSending) {
  struct Case {
    const char* name;
    std::string mode;
    std::string endpoint;
    std::string key;
    const char* code;
    const char* message;
  };
  // The first case has a blank endpoint and a blank key, which fixes the order: the endpoint is
  // reported first. The last one has a usable key and an endpoint that is not blank, yet a lone
  // "/" still counts as missing.
  const Case cases[] = {
      {"blank endpoint first", "", "  ", "", "endpoint_missing",
       "endpoint_missing: Enter the API endpoint in the model configuration"},
      {"blank key", "", "http://x.test", " ", "api_key_missing",
       "api_key_missing: Enter the API key"},
      {"gateway without URL", "gateway", "", "", "gateway_not_configured",
       "gateway_not_configured: Gateway mode is not configured"},
      {"endpoint of a slash", "", "/", "sk", "endpoint_missing",
       "endpoint_missing: Enter the API endpoint in the model configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelCfg m = model();
    m.mode = c.mode;
    m.endpoint = c.endpoint;
    m.api_key = c.key;
    // With this model the result must report a budget of 8192, which shows that maxTokens is
    // filled in even when nothing is sent.
    m.model = "deepseek-reasoner";
    const Json r = probe(m);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["code"], c.code);
    EXPECT_EQ(r["message"], c.message);
    EXPECT_EQ(r["connectMs"], 0);
    EXPECT_EQ(r["firstTokenMs"], 0);
    EXPECT_EQ(r["maxTokens"], 8192);
  }
  // Checked once after the loop, so it covers all the cases together.
  EXPECT_EQ(provider_.request_count(), 0u);
}

TEST_F(ModelTestTest, GatewayWithBlankAccessKey) {
  // A gateway URL has to be configured first, or the probe would end with gateway_not_configured
  // before it looks at the key.
  open_state(provider_.url());
  ModelCfg m = model();
  m.mode = "gateway";
  m.api_key = "   ";
  const Json r = probe(m);
  EXPECT_EQ(r["code"], "access_key_missing");
  EXPECT_EQ(r["message"],
            "access_key_missing: Sign up or sign in to your gateway account to get an access key");
}

TEST_F(ModelTestTest, GatewayWithoutAPayloadSecretSendsNothing) {
  // With a build default the secret would not be empty, and the failure expected here could not
  // occur.
  if (!default_payload_secret().empty()) GTEST_SKIP() << "this build supplies a default secret";
  open_state(provider_.url());
  ModelCfg m = model();
  m.mode = "gateway";
  const Json r = probe(m);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["code"], "payload_secret_missing");
  EXPECT_EQ(r["message"],
            "payload_secret_missing: Enter the gateway payload secret in Model Settings");
  EXPECT_EQ(provider_.request_count(), 0u);
}

TEST_F(ModelTestTest, UnusableProxyWinsOverEveryCheck) {
  ModelCfg m = model();
  m.mode = "gateway";  // no gateway URL either
  m.proxy = "gopher://proxy.test";
  const Json r = probe(m);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["code"], "proxy_invalid");
  // The proxy field carries the error text as well, in place of a description such as "none".
  EXPECT_EQ(r["message"], r["proxy"]);
  EXPECT_TRUE(r["message"].get<std::string>().starts_with("proxy_invalid: "));
  EXPECT_EQ(r["connectMs"], 0);
  EXPECT_EQ(r["totalMs"], 0);
}

TEST_F(ModelTestTest, ProviderFailuresKeepTheirText) {
  provider_.push(status_reply(401, "invalid key"));
  const Json r = probe(model());
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["code"], "auth_401");
  EXPECT_EQ(r["message"], "auth_401: invalid key");
  EXPECT_EQ(provider_.request_count(), 1u);  // never retried
}

TEST_F(ModelTestTest, ReasoningThatUsedTheBudgetCountsAsReached) {
  // The stream carries reasoning but no answer text and finishes with "length". The provider did
  // respond, so ok is true while code still names the problem.
  ScriptedReply reply;
  reply.chunks = {
      testing::sse(
          {{"choices", Json::array({{{"delta", {{"reasoning_content", "thinking..."}}}}})}}),
      testing::openai_finish("length"), testing::sse_done()};
  provider_.push(reply);
  ModelCfg m = model();
  m.model = "deepseek-reasoner";
  m.max_tokens = 0;
  const Json r = probe(m);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["code"], "output_budget_exhausted");
  EXPECT_EQ(r["maxTokens"], 8192);
  EXPECT_EQ(r["message"],
            "connected, but max_tokens=8192 was consumed by model reasoning; increase Max Output "
            "Tokens above the reasoning cost");
}

TEST_F(ModelTestTest, ChatCancelDoesNotStopAProbe) {
  // Set before the probe starts: a probe that watched this flag would be stopped while waiting.
  // The flag must also still be set afterwards, since it belongs to the chat.
  state().chat_cancel = true;
  provider_.push(openai_stream({"pong"}));
  EXPECT_EQ(probe(model())["ok"], true);
  EXPECT_TRUE(state().chat_cancel);
}

TEST_F(ModelTestTest, PoisonedLockWithAGatewayUrl) {
  // The gateway URL takes the probe as far as reading the payload secret, which is where the
  // marked lock is refused.
  open_state(provider_.url());
  state().db.lock().mark_failed();
  ModelCfg m = model();
  m.mode = "gateway";
  ModelTestOptions options;
  options.resolver = &resolver_;
  Result<Json> r = model_test_body(state(), m, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace tess::llm
