// The retry policy around the provider call, shared by the chat answer and the starter
// questions: at most three attempts inside the deadline, another one only after a retryable
// failure that sent no content, with a back-off of n steps after attempt n, and a stop with
// "chat_cancelled" when the caller's cancel flag is set before an attempt or after a failure.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "llm/provider_records.h"

namespace tess::llm {

inline constexpr uint32_t kMaxAttempts = 3;

// Whether attempt `attempt` (1-based), failed with `code`, is followed by another: attempt 1
// or 2; not a header, connect or first-token timeout; no content reached the delta handler; a
// retryable code; and the back-off (attempt x step) ends strictly before the deadline.
bool may_retry(uint32_t attempt, std::string_view code, bool delta_sent, Clock::time_point now,
               Clock::time_point deadline, std::chrono::milliseconds backoff_step);

struct AttemptLoop {
  Clock::time_point start;     // the start every attempt is given
  Clock::time_point deadline;  // start + effective_total_timeout
  const std::atomic<bool>* cancel = nullptr;
  // Cleared before every attempt; the caller's delta handler sets it.
  bool* delta_sent = nullptr;
  std::chrono::milliseconds backoff_step{500};
  std::function<ProviderResult()> attempt;
};

struct AttemptLoopEnd {
  std::optional<ProviderOutcome> outcome;  // the successful attempt (possibly stopped)
  // Without an outcome: the last attempt's record, its `attempts` the attempt number and its
  // `total_ms` the time since the loop's start; "chat_cancelled" when the flag stopped it.
  ProviderAttempt failure;
  uint32_t attempts = 0;  // attempts made
  bool cancelled = false;
};

// Runs the attempts on the calling thread; the back-off wait is not cut short by the flag.
AttemptLoopEnd run_attempt_loop(const AttemptLoop& loop);

}  // namespace tess::llm
