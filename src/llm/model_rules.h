// The rules applied to a model configuration before anything is sent: which models count as
// reasoning models, the reasoning control GLM-family models receive, when an OpenAI request
// sends "max_completion_tokens", the output budget, the first-token and total timeouts, and
// the request URLs of OpenAI-compatible and Anthropic endpoints. Pure functions; none fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/chat_records.h"

namespace tess::llm {

// Public API hosts matched by the wire-mode and parameter rules.
inline constexpr std::string_view kAnthropicApiHost = "api.anthropic.com";
inline constexpr std::string_view kOpenAiApiHost = "api.openai.com";
inline constexpr std::string_view kZhipuMainlandDomain = "bigmodel.cn";
inline constexpr std::string_view kZhipuInternationalDomain = "api.z.ai";

// What the OpenAI-compatible body carries to steer reasoning.
enum class ReasoningControl : int {
  kNone = 0,      // nothing
  kLow = 1,       // "reasoning_effort": "low"
  kDisabled = 2,  // "thinking": {"type": "disabled"}
};

// "none", "low" or "disabled", as the diagnostics line prints it.
std::string_view reasoning_control_label(ReasoningControl kind);

// The lower-cased name contains one of the known reasoning-model fragments ("o1", "o3",
// "reasoner", "qwq", "glm-4.5", ...), anywhere.
bool is_reasoning_model(std::string_view model_name);

// GLM-family configurations (provider "glm"/"zhipu", or a Zhipu platform endpoint) get kLow
// for glm-5 models and kDisabled for glm-4.5/4.6; everything else kNone.
ReasoningControl reasoning_control_kind(const ModelCfg& model,
                                        std::string_view normalized_endpoint);

// OpenAI's o-series and gpt-5 models take "max_completion_tokens" in place of "max_tokens",
// "temperature" and "top_p".
bool uses_max_completion_tokens(const ModelCfg& model);

// `maxTokens` when at least 1; else 8192 for a reasoning model and 1024 for any other.
int64_t output_budget(const ModelCfg& model);

// Seconds: `firstTokenTimeout` when at least 1, else 120 (reasoning) or 45; bounded to 5..600.
int64_t effective_first_token_timeout(const ModelCfg& model);
// Seconds: max(`timeout` or 60 when below 1, the first-token timeout + 15).
int64_t effective_total_timeout(const ModelCfg& model);

// The endpoint trimmed and without trailing "/".
std::string normalize_endpoint(std::string_view endpoint);

// Appends "/chat/completions" unless the normalised endpoint already ends with it; no "/v1" is
// ever inserted.
std::string chat_completions_url(std::string_view endpoint);
// Keeps a trailing "/messages", appends "/messages" after "/v1", else "/v1/messages".
std::string anthropic_messages_url(std::string_view endpoint);

}  // namespace tess::llm
