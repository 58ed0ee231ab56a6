/*
 * Builds the record of a failed call, taking the total time itself and leaving counters and finish
 * reason at their defaults.
 */
#include "llm/provider_records.h"

#include <utility>

namespace tess::llm {

ProviderAttempt new_attempt_record(std::string error, Clock::time_point start,
                                   uint64_t connect_ms) {
  ProviderAttempt attempt;
  attempt.error = std::move(error);
  attempt.connect_ms = connect_ms;
  attempt.total_ms = internal::millis_since(start);
  return attempt;
}

}  // namespace tess::llm
