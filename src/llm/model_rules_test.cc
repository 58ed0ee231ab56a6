/*
 * Pins the model rules with tables of inputs and expected values, one table per group of rules.
 * Each test builds a small configuration for a row, calls the rule and compares, with a trace that
 * names the row on failure. The rows are chosen at the edges: mixed case, stray spaces, near-miss
 * names, values below 1 and limits that override each other.
 */
#include "llm/model_rules.h"

#include <gtest/gtest.h>

namespace tess::llm {
namespace {

// Builds a configuration from the three fields the name and host rules read; the other fields keep
// their defaults until a test sets them.
ModelCfg cfg(std::string provider, std::string model, std::string endpoint = "") {
  ModelCfg m;
  m.provider = std::move(provider);
  m.model = std::move(model);
  m.endpoint = std::move(endpoint);
  return m;
}

TEST(ReasoningModel, MatchesFragmentsAnywhereIgnoringCase) {
  struct Case {
    const char* name;
    bool want;
  };
  // "gpt-4o-mini" is the near miss: it holds "4o-mini", not the fragment "o4-mini". The mixed-case
  // names show that the input is lower-cased before matching.
  const Case cases[] = {
      {"o3-mini", true},
      {"deepseek-reasoner", true},
      {"qwen-qwq-32b", true},
      {"GLM-4.6", true},
      {"Magistral-Medium", true},
      {"gpt-4o-mini", false},
      {"claude-3-5-sonnet", false},
      {"", false},
      {"QVQ-72B", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_reasoning_model(c.name), c.want);
  }
}

TEST(ReasoningControlKind, OnlyGlmFamilyGetsAControl) {
  struct Case {
    const char* provider;
    const char* model;
    const char* endpoint;
    ReasoningControl want;
  };
  // The rows part family from model: "glm-5" gets no control under another provider and host, yet
  // gets one through the mixed-case platform host alone. "glm-4-plus" belongs to the family but
  // matches none of the controlled versions.
  const Case cases[] = {
      {"zhipu", "GLM-4.6", "", ReasoningControl::kDisabled},
      {"zhipu", "glm-5-air", "", ReasoningControl::kLow},
      {"GLM", "glm-4.5-flash", "", ReasoningControl::kDisabled},
      {"openai", "glm-5", "https://api.example.test/v1", ReasoningControl::kNone},
      {"custom", "glm-5", "https://open.BigModel.cn/api/paas/v4", ReasoningControl::kLow},
      {"zhipu", "glm-4-plus", "", ReasoningControl::kNone},
      {" zhipu", "glm-5", "", ReasoningControl::kNone},  // untrimmed provider
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + "/" + c.model);
    const ModelCfg m = cfg(c.provider, c.model, c.endpoint);
    // The rule takes an endpoint that is already normalised, so the row's endpoint goes through
    // normalize_endpoint first.
    EXPECT_EQ(reasoning_control_kind(m, normalize_endpoint(m.endpoint)), c.want);
  }
  EXPECT_EQ(reasoning_control_label(ReasoningControl::kNone), "none");
  EXPECT_EQ(reasoning_control_label(ReasoningControl::kLow), "low");
  EXPECT_EQ(reasoning_control_label(ReasoningControl::kDisabled), "disabled");
}

TEST(MaxCompletionTokens, OpenAiReasoningAndGpt5Models) {
  struct Case {
    const char* provider;
    const char* model;
    const char* endpoint;
    bool want;
  };
  // The two "custom" rows differ only in the host, which alone decides them. " O3-mini " needs
  // both trimming and lower-casing to match, and "gpt-" stops short of the "gpt-5" prefix.
  const Case cases[] = {
      {"OpenAI", "openai/gpt-5-mini", "", true},
      {"openai", "gpt-4.1", "", false},
      {"openai", " O3-mini ", "", true},
      {"openai", "o1", "", true},
      {"custom", "o3-mini", "https://API.OPENAI.COM/v1", true},
      {"custom", "o3-mini", "https://llm.example.test/v1", false},
      {"openai", "gpt-5", "", true},
      {"openai", "gpt-", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + "/" + c.model);
    EXPECT_EQ(uses_max_completion_tokens(cfg(c.provider, c.model, c.endpoint)), c.want);
  }
}

TEST(ModelBudgets, OutputBudgetAndTimeouts) {
  struct Case {
    const char* model;
    // Timeouts are in seconds, and any value below 1 counts as not set.
    int64_t max_tokens, timeout, first_token;
    int64_t want_budget, want_first, want_total;
  };
  // In the third row the timeout of 30 gives way to 45 + 15 = 60. In the fifth, a first-token
  // limit of 2 is raised to 5, and 5 + 15 = 20 beats the configured 10. A limit of 700 is cut to
  // 600, which gives 615, while in the last row 200 stands because it exceeds 120 + 15.
  const Case cases[] = {
      {"deepseek-reasoner", 0, 0, 0, 8192, 120, 135},
      {"gpt-4o-mini", 0, 0, 0, 1024, 45, 60},
      {"gpt-4o-mini", -5, 30, 0, 1024, 45, 60},
      {"gpt-4o-mini", 50000, 0, 2, 50000, 5, 60},
      {"gpt-4o-mini", 1, 10, 2, 1, 5, 20},
      {"o3-mini", 0, 0, 0, 8192, 120, 135},
      {"gpt-4o-mini", 0, 0, 700, 1024, 600, 615},
      {"gpt-4o-mini", 0, 0, 1000, 1024, 600, 615},
      {"qwq-32b", 0, 200, 0, 8192, 120, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // The provider plays no part in these three rules; only the model name and the numbers do.
    ModelCfg m = cfg("openai", c.model);
    m.max_tokens = c.max_tokens;
    m.timeout = c.timeout;
    m.first_token_timeout = c.first_token;
    EXPECT_EQ(output_budget(m), c.want_budget);
    EXPECT_EQ(effective_first_token_timeout(m), c.want_first);
    EXPECT_EQ(effective_total_timeout(m), c.want_total);
  }
}

TEST(EndpointUrls, ChatCompletionsAndAnthropicMessages) {
  struct Case {
    const char* endpoint;
    const char* chat;
    const char* messages;
  };
  // Suffixes are matched by case, so "/Chat/Completions" gets the lower-case path appended again.
  // Neither builder knows the other's suffix: an endpoint ending in "/messages" still gets
  // "/chat/completions", and the reverse row gets "/v1/messages".
  const Case cases[] = {
      {"https://h.test/v1/", "https://h.test/v1/chat/completions", "https://h.test/v1/messages"},
      {" https://h.test/v1/chat/completions/ ", "https://h.test/v1/chat/completions",
       "https://h.test/v1/chat/completions/v1/messages"},
      {"https://h.test/v1/Chat/Completions", "https://h.test/v1/Chat/Completions/chat/completions",
       "https://h.test/v1/Chat/Completions/v1/messages"},
      {"https://h.test", "https://h.test/chat/completions", "https://h.test/v1/messages"},
      {"https://h.test/v1/messages/", "https://h.test/v1/messages/chat/completions",
       "https://h.test/v1/messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(chat_completions_url(c.endpoint), c.chat);
    EXPECT_EQ(anthropic_messages_url(c.endpoint), c.messages);
  }
}

}  // namespace
}  // namespace tess::llm
