/*
 * Repeats a provider call until it succeeds, is cancelled or fails in a way that may_retry() does
 * not allow again. The delta flag is cleared before each attempt and read after a failure, so it
 * describes that attempt alone. The loop has no bound of its own; may_retry() refusing at
 * kMaxAttempts is what ends it.
 */
#include "llm/attempt_loop.h"

#include <thread>
#include <utility>

#include "llm/error_codes.h"
#include "llm/internal/text.h"

namespace tess::llm {
namespace {

AttemptLoopEnd cancelled_end(uint32_t attempts_made, Clock::time_point start) {
  AttemptLoopEnd end;
  end.cancelled = true;
  end.attempts = attempts_made;
  end.failure = new_attempt_record(std::string(kChatCancelled), start, 0);
  end.failure.attempts = attempts_made;
  return end;
}

bool is_set(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

}  // namespace

bool may_retry(uint32_t attempt, std::string_view code, bool delta_sent, Clock::time_point now,
               Clock::time_point deadline, std::chrono::milliseconds backoff_step) {
  if (attempt < 1 || attempt >= kMaxAttempts) return false;
  if (code == "header_timeout" || code == "first_token_timeout" || code == "connect_timeout") {
    return false;
  }
  if (delta_sent || !is_retryable_code(code)) return false;
  // With a 500 ms step, attempt 1 needs more than 500 ms left and attempt 2 more than 1000 ms.
  return now + attempt * backoff_step < deadline;
}

AttemptLoopEnd run_attempt_loop(const AttemptLoop& loop) {
  bool unused_flag = false;
  bool& delta_sent = loop.delta_sent != nullptr ? *loop.delta_sent : unused_flag;
  for (uint32_t n = 1;; ++n) {
    // Attempt n has not run yet, so a flag set before the first gives a count of 0.
    if (is_set(loop.cancel)) return cancelled_end(n - 1, loop.start);
    delta_sent = false;
    ProviderResult result = loop.attempt();
    if (auto* outcome = std::get_if<ProviderOutcome>(&result)) {
      AttemptLoopEnd end;
      end.outcome = std::move(*outcome);
      end.attempts = n;
      return end;
    }
    ProviderAttempt failure = std::get<ProviderAttempt>(std::move(result));
    failure.attempts = n;
    failure.total_ms = internal::millis_since(loop.start);
    // Reached only after a failure: cancellation replaces the failure's record, while a successful
    // outcome is returned even if the flag is set.
    if (is_set(loop.cancel)) return cancelled_end(n, loop.start);
    const std::string_view code = internal::error_code_of(failure.error);
    if (!may_retry(n, code, delta_sent, Clock::now(), loop.deadline, loop.backoff_step)) {
      AttemptLoopEnd end;
      end.failure = std::move(failure);
      end.attempts = n;
      return end;
    }
    std::this_thread::sleep_for(n * loop.backoff_step);
  }
}

}  // namespace tess::llm
