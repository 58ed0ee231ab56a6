#include "llm/diagnostics.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "llm/delta_emitter.h"

namespace tess::llm {
namespace {

ModelCfg model(std::string name, std::string provider) {
  ModelCfg m;
  m.model = std::move(name);
  m.provider = std::move(provider);
  return m;
}

TEST(DiagnosticsLine, SuccessWithoutFinishReasonOrControl) {
  ProviderOutcome o;
  o.connect_ms = 120;
  o.first_token_ms = 340;
  o.total_ms = 1500;
  o.max_tokens = 1024;
  o.completion_tokens = 42;
  EXPECT_EQ(success_diagnostics(o, 1, model("gpt-4o-mini", "openai"), "none"),
            "connect=120ms first_token=340ms total=1500ms attempts=1 model=gpt-4o-mini api=openai "
            "code=ok finish=- max_tokens=1024 completion_tokens=42 reasoning_tokens=0 "
            "reasoning_model=false reasoning_control=none proxy=none");
}

TEST(DiagnosticsLine, FailureTakesTheTrimmedCode) {
  struct Case {
    const char* error;
    const char* code;
  };
  const Case cases[] = {
      {"first_token_timeout: no content delta within 45s (headers received)",
       "first_token_timeout"},
      {"no colon at all", "no colon at all"},
      {"  auth_401  : bad key", "auth_401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ProviderAttempt a;
    a.error = c.error;
    a.connect_ms = 8;
    a.first_token_ms = 0;
    a.total_ms = 2100;
    a.attempts = 3;
    a.max_tokens = 8192;
    a.reasoning_control = "disabled";
    a.finish_reason = "length";
    a.reasoning_tokens = -1;
    EXPECT_EQ(failure_diagnostics(a, model("GLM-4.6", "zhipu"), "user:http://u:***@p.test:8080"),
              std::string("connect=8ms first_token=0ms total=2100ms attempts=3 model=GLM-4.6 "
                          "api=zhipu code=") +
                  c.code +
                  " finish=length max_tokens=8192 completion_tokens=0 reasoning_tokens=-1 "
                  "reasoning_model=true reasoning_control=disabled "
                  "proxy=user:http://u:***@p.test:8080");
  }
}

TEST(DiagnosticsLine, Preflight) {
  EXPECT_EQ(preflight_diagnostics("m", "Anthropic", "proxy_invalid: bad", "proxy_invalid: bad"),
            "connect=0ms first_token=0ms total=0ms attempts=0 model=m api=Anthropic "
            "code=proxy_invalid proxy=proxy_invalid: bad raw=proxy_invalid: bad");
}

TEST(ChatDelta, PayloadKeysInByteOrder) {
  EXPECT_EQ(chat_delta_payload("ses_1", "m_2", "he\"llo").dump(),
            R"({"delta":"he\"llo","messageId":"m_2","sessionId":"ses_1"})");
}

}  // namespace
}  // namespace tess::llm
