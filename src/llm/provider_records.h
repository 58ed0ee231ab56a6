// What one provider call hands back: `ProviderOutcome` for a stream read to its end (or
// stopped by the cancel flag), `ProviderAttempt` for a failure, with the timings and counters
// that the diagnostics line prints. Also the gateway target and the content-delta handler
// that callers pass down to the stream reader.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "llm/internal/text.h"

namespace tess::llm {

using Clock = internal::Clock;

// Called once for every content piece of a stream, in arrival order, on the reading thread.
using DeltaHandler = std::function<void(std::string_view piece)>;

// Where a gateway-mode call goes and the secret its body is sealed with.
struct GatewayTarget {
  std::string base_url;
  std::string payload_secret;
};

struct ProviderOutcome {
  // Filled by the stream reader.
  std::string content;  // every content piece concatenated, untrimmed
  std::optional<std::string> finish_reason;
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t reasoning_tokens = 0;
  uint64_t first_token_ms = 0;  // 0: no content arrived
  bool stopped = false;         // the cancel flag ended the read
  // Completed by the provider call.
  uint64_t connect_ms = 0;
  uint64_t total_ms = 0;
  int64_t max_tokens = 0;
  uint32_t attempts = 1;
  bool reasoning_model = false;
  std::string reasoning_control;  // "none", "low" or "disabled"
};

struct ProviderAttempt {
  std::string error;              // "code: detail"
  std::string reasoning_control;  // empty prints as "none"
  std::optional<std::string> finish_reason;
  uint64_t connect_ms = 0;  // 0 when the failure came before any request was sent
  uint64_t first_token_ms = 0;
  uint64_t total_ms = 0;
  int64_t max_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t reasoning_tokens = 0;
  uint32_t attempts = 1;
  bool reasoning_model = false;
};

// The result of one provider call.
using ProviderResult = std::variant<ProviderOutcome, ProviderAttempt>;

// A fresh failure record: `total_ms` is the time since `start` at the moment of the call.
ProviderAttempt new_attempt_record(std::string error, Clock::time_point start, uint64_t connect_ms);

}  // namespace tess::llm
