/*
 * Turns a model configuration into the choices the request code needs, chiefly by matching
 * lower-cased parts of provider, model name and endpoint. The rules build on each other: the
 * reasoning check sets the default output budget and first-token timeout, and the total timeout is
 * derived from the latter. The URL builders share one normalising step, so outer white space and
 * trailing slashes do not affect them. No state is kept, so the functions can be called in any
 * order.
 */
#include "llm/model_rules.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "llm/internal/text.h"

namespace tess::llm {
namespace {

// Compared with a lower-cased name, so a new entry must be lower case. Short entries reach far: a
// name such as "demo1" contains "o1" and counts as a reasoning model.
constexpr auto kReasoningFragments = std::to_array<std::string_view>(
    {"o1", "o3", "o4-mini", "reasoner", "deepseek-r1", "qwq", "qvq", "thinking", "magistral",
     "glm-5", "glm-4.5", "glm-4.6", "glm-z1"});

std::string strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string_view reasoning_control_label(ReasoningControl kind) {
  switch (kind) {
    case ReasoningControl::kLow:
      return "low";
    case ReasoningControl::kDisabled:
      return "disabled";
    case ReasoningControl::kNone:
      // Leaving the switch here gives a value outside the enumerators the same "none".
      break;
  }
  return "none";
}

bool is_reasoning_model(std::string_view model_name) {
  const std::string name = internal::lower(model_name);
  return std::any_of(kReasoningFragments.begin(), kReasoningFragments.end(),
                     [&](std::string_view part) { return internal::contains(name, part); });
}

ReasoningControl reasoning_control_kind(const ModelCfg& model,
                                        std::string_view normalized_endpoint) {
  const std::string provider = internal::lower(model.provider);
  const std::string endpoint = internal::lower(normalized_endpoint);
  // Provider or host alone is enough. Without either, a "glm-5" served elsewhere gets no control,
  // whatever its name. The provider is not trimmed, so " zhipu" does not match.
  const bool glm_family = provider == "glm" || provider == "zhipu" ||
                          internal::contains(endpoint, kZhipuMainlandDomain) ||
                          internal::contains(endpoint, kZhipuInternationalDomain);
  if (!glm_family) return ReasoningControl::kNone;
  const std::string name = internal::lower(model.model);
  if (internal::contains(name, "glm-5")) return ReasoningControl::kLow;
  if (internal::contains(name, "glm-4.5") || internal::contains(name, "glm-4.6")) {
    return ReasoningControl::kDisabled;
  }
  return ReasoningControl::kNone;
}

bool uses_max_completion_tokens(const ModelCfg& model) {
  const bool targets_openai = ascii_lower(model.provider) == "openai" ||
                              internal::contains(internal::lower(model.endpoint), kOpenAiApiHost);
  if (!targets_openai) return false;
  // Only the part after the last slash is judged, so "openai/gpt-5-mini" is read as "gpt-5-mini".
  // The prefixes below must stand at its start, unlike the fragments in is_reasoning_model, which
  // match anywhere.
  std::string_view tail = model.model;
  if (const size_t slash = tail.rfind('/'); slash != std::string_view::npos) {
    tail = tail.substr(slash + 1);
  }
  const std::string name = internal::lower(trim_white_space(tail));
  if (name.size() >= 2 &&
      (name.starts_with("o1") || name.starts_with("o3") || name.starts_with("o4"))) {
    return true;
  }
  return name.size() >= 5 && name.starts_with("gpt-5");
}

int64_t output_budget(const ModelCfg& model) {
  if (model.max_tokens >= 1) return model.max_tokens;
  return is_reasoning_model(model.model) ? 8192 : 1024;
}

int64_t effective_first_token_timeout(const ModelCfg& model) {
  int64_t seconds = model.first_token_timeout;
  if (seconds < 1) seconds = is_reasoning_model(model.model) ? 120 : 45;
  // The bounds apply to configured values as well: 2 becomes 5 and 700 becomes 600.
  return std::clamp<int64_t>(seconds, 5, 600);
}

int64_t effective_total_timeout(const ModelCfg& model) {
  const int64_t total = model.timeout >= 1 ? model.timeout : 60;
  // The total stays at least 15 seconds above the first-token limit, so a late first token still
  // leaves time for the answer: a default of 60 with a limit of 120 gives 135.
  return std::max(total, effective_first_token_timeout(model) + 15);
}

std::string normalize_endpoint(std::string_view endpoint) {
  return strip_trailing_slashes(trim_white_space(endpoint));
}

std::string chat_completions_url(std::string_view endpoint) {
  std::string base = normalize_endpoint(endpoint);
  constexpr std::string_view kSuffix = "/chat/completions";
  if (base.size() >= kSuffix.size() && base.ends_with(kSuffix)) return base;
  return base + std::string(kSuffix);
}

std::string anthropic_messages_url(std::string_view endpoint) {
  std::string base = normalize_endpoint(endpoint);
  if (base.size() >= 9 && base.ends_with("/messages")) return base;
  // Only "/v1" is recognised as a version, so an endpoint ending in "/v4" becomes
  // "/v4/v1/messages".
  if (base.ends_with("/v1")) return base + "/messages";
  return base + "/v1/messages";
}

}  // namespace tess::llm
