#include "llm/wire_request.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "base/json_writer.h"

namespace tess::llm {
namespace {

ModelCfg direct(std::string provider, std::string model, std::string endpoint) {
  ModelCfg m;
  m.provider = std::move(provider);
  m.model = std::move(model);
  m.endpoint = std::move(endpoint);
  m.api_key = "sk-1";
  m.temperature = 0.2;
  m.top_p = 1;
  return m;
}

TEST(WireRequest, OpenAiBodyWithThinkingControlInKeyOrder) {
  const ModelCfg m = direct("zhipu", "GLM-4.6", "https://glm.test/v4/");
  Result<WireRequest> wire = build_wire_request(m, "sys", "usr", nullptr);
  ASSERT_TRUE(wire.ok()) << wire.error().message();
  EXPECT_EQ(wire->mode, WireMode::kOpenAi);
  EXPECT_EQ(wire->request.method, "POST");
  EXPECT_EQ(wire->request.url, "https://glm.test/v4/chat/completions");
  EXPECT_EQ(wire->request.timeout, std::chrono::seconds(135));
  EXPECT_EQ(wire->request.body,
            R"({"max_tokens":8192,"messages":[{"content":"sys","role":"system"},)"
            R"({"content":"usr","role":"user"}],"model":"GLM-4.6","stream":true,)"
            R"("stream_options":{"include_usage":true},"temperature":0.2,)"
            R"("thinking":{"type":"disabled"},"top_p":1.0})");
  EXPECT_EQ(wire->request.headers, (http::Headers{{"Authorization", "Bearer sk-1"},
                                                  {"content-type", "application/json"}}));
}

TEST(WireRequest, OpenAiReplacementAndEffort) {
  ModelCfg gpt5 = direct("OpenAI", "openai/gpt-5-mini", "https://api.openai.com/v1");
  gpt5.max_tokens = 300;
  Result<WireRequest> a = build_wire_request(gpt5, "s", "u", nullptr);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->request.body,
            R"({"max_completion_tokens":300,"messages":[{"content":"s","role":"system"},)"
            R"({"content":"u","role":"user"}],"model":"openai/gpt-5-mini","stream":true,)"
            R"("stream_options":{"include_usage":true}})");

  Result<WireRequest> b =
      build_wire_request(direct("zhipu", "glm-5-air", "https://glm.test"), "s", "u", nullptr);
  ASSERT_TRUE(b.ok());
  EXPECT_NE(b->request.body.find(R"("reasoning_effort":"low")"), std::string::npos);

  ModelCfg nan = direct("openai", "gpt-4.1", "https://x.test");
  nan.temperature = std::nan("");
  Result<WireRequest> c = build_wire_request(nan, "s", "u", nullptr);
  ASSERT_TRUE(c.ok());
  EXPECT_NE(c->request.body.find(R"("temperature":null)"), std::string::npos);
  EXPECT_NE(c->request.body.find(R"("max_tokens":1024)"), std::string::npos);
}

TEST(WireRequest, AnthropicSelectionBodyAndHeaders) {
  struct Case {
    const char* provider;
    const char* endpoint;
    WireMode want;
  };
  const Case cases[] = {
      {"anthropic", "https://proxy.test", WireMode::kAnthropic},
      {"Anthropic", "https://proxy.test", WireMode::kOpenAi},
      {"custom", "http://localhost:anthropic/v1", WireMode::kAnthropic},
      {"custom", "https://api.anthropic.com", WireMode::kAnthropic},
      {"custom", "https://API.ANTHROPIC.COM", WireMode::kOpenAi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.endpoint);
    EXPECT_EQ(direct_wire_mode(direct(c.provider, "m", c.endpoint), normalize_endpoint(c.endpoint)),
              c.want);
  }

  ModelCfg m = direct("anthropic", "claude-3-haiku", "https://a.test/v1");
  m.api_key = "";
  Result<WireRequest> wire = build_wire_request(m, "sys", "usr", nullptr);
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(wire->request.url, "https://a.test/v1/messages");
  EXPECT_EQ(wire->request.body,
            R"({"max_tokens":1024,"messages":[{"content":"usr","role":"user"}],)"
            R"("model":"claude-3-haiku","stream":true,"system":"sys","temperature":0.2})");
  EXPECT_EQ(wire->request.headers, (http::Headers{{"x-api-key", ""},
                                                  {"anthropic-version", "2023-06-01"},
                                                  {"content-type", "application/json"}}));
}

TEST(WireRequest, ConfigurationFailuresInOrder) {
  ModelCfg gateway = direct("openai", "m", "");
  gateway.mode = "gateway";
  const GatewayTarget blank_url{" / ", "secret"};
  const GatewayTarget target{"https://gw.test/", "secret"};
  ModelCfg blank_key = gateway;
  blank_key.api_key = "  ";
  ModelCfg capital = direct("openai", "m", "   ");
  capital.mode = "Gateway";

  struct Case {
    const char* name;
    ModelCfg model;
    const GatewayTarget* target;
    const char* want;
  };
  const Case cases[] = {
      {"no target", blank_key, nullptr, "gateway_not_configured: Gateway mode is not configured"},
      {"blank url", blank_key, &blank_url,
       "gateway_url_missing: Configure the gateway URL in Settings"},
      {"blank key", blank_key, &target,
       "access_key_missing: Sign up or sign in to your gateway account to get an access key"},
      {"capital Gateway is direct", capital, &target,
       "endpoint_missing: Enter the API endpoint in the model configuration"},
      {"bare slash", direct("openai", "m", "/"), nullptr,
       "endpoint_missing: Enter the API endpoint in the model configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<WireRequest> wire = build_wire_request(c.model, "s", "u", c.target);
    ASSERT_FALSE(wire.ok());
    EXPECT_EQ(wire.error().message(), c.want);
  }

  Result<WireRequest> ok = build_wire_request(gateway, "s", "u", &target);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->mode, WireMode::kGateway);
  EXPECT_EQ(ok->request.url, "https://gw.test/v1/chat/completions");
  EXPECT_EQ(ok->request.body.rfind(R"({"encrypted":{"data":")", 0), 0u);
}

TEST(WireRequest, GatewayBodyBeforeSealing) {
  ModelCfg m = direct("openai", "o3-mini", "");
  EXPECT_EQ(json_text(gateway_body(m, "s", "u", 8192)),
            R"({"max_tokens":8192,"messages":[{"content":"s","role":"system"},)"
            R"({"content":"u","role":"user"}],"model":"o3-mini","stream":true,"temperature":0.2})");
}

}  // namespace
}  // namespace tess::llm
