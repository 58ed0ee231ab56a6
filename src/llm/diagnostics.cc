/*
 * Builds one line of key=value text about a model call. The success and failure functions copy
 * their different records into one common set of values and hand it to a single formatter, so both
 * kinds of line carry the same keys in the same order. The preflight line is put together
 * separately and has no finish, token or reasoning keys.
 */
#include "llm/diagnostics.h"

#include "llm/model_rules.h"

namespace tess::llm {
namespace {

// Common ground between a ProviderOutcome and a ProviderAttempt. The string views and the
// finish-reason pointer own nothing, so an object of this type must not outlive the record it was
// filled from.
struct LineValues {
  uint64_t connect_ms = 0;
  uint64_t first_token_ms = 0;
  uint64_t total_ms = 0;
  uint32_t attempts = 0;
  std::string_view code;
  const std::optional<std::string>* finish_reason = nullptr;
  int64_t max_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t reasoning_tokens = 0;
  std::string_view reasoning_control;
};

std::string format_line(const LineValues& v, const ModelCfg& model,
                        std::string_view proxy_description) {
  std::string line;
  line.reserve(256);
  line += "connect=" + std::to_string(v.connect_ms) + "ms";
  line += " first_token=" + std::to_string(v.first_token_ms) + "ms";
  line += " total=" + std::to_string(v.total_ms) + "ms";
  line += " attempts=" + std::to_string(v.attempts);
  line += " model=" + model.model;
  line += " api=" + model.provider;
  line += " code=";
  line += v.code;
  line += " finish=";
  // A null pointer and an empty optional both print as finish=-, so the key has a value even when
  // the provider gave no reason.
  line += (v.finish_reason != nullptr && v.finish_reason->has_value()) ? **v.finish_reason : "-";
  line += " max_tokens=" + std::to_string(v.max_tokens);
  line += " completion_tokens=" + std::to_string(v.completion_tokens);
  line += " reasoning_tokens=" + std::to_string(v.reasoning_tokens);
  line += " reasoning_model=";
  // Worked out from the model's name and not from the token counts, so reasoning_model=true can
  // stand beside reasoning_tokens=0.
  line += is_reasoning_model(model.model) ? "true" : "false";
  line += " reasoning_control=";
  line += v.reasoning_control.empty() ? std::string_view("none") : v.reasoning_control;
  line += " proxy=";
  line += proxy_description;
  return line;
}

}  // namespace

std::string success_diagnostics(const ProviderOutcome& outcome, uint32_t attempts,
                                const ModelCfg& model, std::string_view proxy_description) {
  LineValues v;
  v.connect_ms = outcome.connect_ms;
  v.first_token_ms = outcome.first_token_ms;
  v.total_ms = outcome.total_ms;
  v.attempts = attempts;
  // The code is fixed here, so how the answer ended can be read only from finish=.
  v.code = "ok";
  v.finish_reason = &outcome.finish_reason;
  v.max_tokens = outcome.max_tokens;
  v.completion_tokens = outcome.completion_tokens;
  v.reasoning_tokens = outcome.reasoning_tokens;
  v.reasoning_control = outcome.reasoning_control;
  return format_line(v, model, proxy_description);
}

std::string failure_diagnostics(const ProviderAttempt& attempt, const ModelCfg& model,
                                std::string_view proxy_description) {
  LineValues v;
  v.connect_ms = attempt.connect_ms;
  v.first_token_ms = attempt.first_token_ms;
  v.total_ms = attempt.total_ms;
  v.attempts = attempt.attempts;
  // For an error "provider_5xx: 503 busy" the line gets code=provider_5xx, and the reply text
  // stays out of it.
  v.code = internal::error_code_of(attempt.error);
  v.finish_reason = &attempt.finish_reason;
  v.max_tokens = attempt.max_tokens;
  v.completion_tokens = attempt.completion_tokens;
  v.reasoning_tokens = attempt.reasoning_tokens;
  v.reasoning_control = attempt.reasoning_control;
  return format_line(v, model, proxy_description);
}

std::string preflight_diagnostics(std::string_view model, std::string_view provider,
                                  std::string_view proxy_description, std::string_view raw_error) {
  std::string line = "connect=0ms first_token=0ms total=0ms attempts=0 model=";
  line += model;
  line += " api=";
  line += provider;
  line += " code=proxy_invalid proxy=";
  line += proxy_description;
  // The raw text comes last because it may contain spaces and equals signs; a reader can take
  // everything after raw= as one value.
  line += " raw=";
  line += raw_error;
  return line;
}

}  // namespace tess::llm
