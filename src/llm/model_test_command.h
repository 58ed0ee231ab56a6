// The model_test command: one small streamed request ("You are a connectivity probe." /
// "ping") through the same provider call that answers questions, timed, with one result
// object for the user. One attempt, no retry, no events, nothing stored; the probe has a
// cancel flag of its own, so chat_cancel does not stop it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_fwd.h"
#include "llm/provider_call.h"
#include "net/proxy.h"
#include "records/chat_records.h"
#include "store/app_state_fwd.h"

namespace tess::llm {

inline constexpr std::string_view kProbeSystemPrompt = "You are a connectivity probe.";
inline constexpr std::string_view kProbeUserPrompt = "ping";

// A probe result before the proxy and model are added.
struct ModelTestRecord {
  std::optional<std::string> code;
  std::optional<std::string> message;
  int64_t max_tokens = 0;
  uint64_t connect_ms = 0;
  uint64_t first_token_ms = 0;
  uint64_t total_ms = 0;
  bool ok = false;
};

// The record of a failed check: message "{code}: {text}", zero timings but totalMs.
ModelTestRecord model_test_failure(std::string_view code, std::string_view text,
                                   int64_t output_budget, Clock::time_point start);

struct ModelTestOptions {
  ProviderLimits limits;
  net::ProxyResolver* resolver = nullptr;  // null: the process's resolver
};

// The ModelTestResult object {code, connectMs, firstTokenMs, maxTokens, message, model, ok,
// proxy, totalMs}. Errors only: "poisoned lock: another task failed inside" when the payload
// secret of a gateway probe cannot be read.
Result<Json> model_test_body(store::AppState& state, const ModelCfg& model,
                             const ModelTestOptions& options);

Result<Json> model_test(store::AppState& state, ModelCfg model);

}  // namespace tess::llm
