/*
 * Both loops re-read the flags of IndexControl between short sleeps, so a change made elsewhere
 * during a wait is noticed at the next poll or slice.
 */
#include "indexing/run/index_waits.h"

#include <algorithm>
#include <cstdint>

namespace tess::indexing {

GateAnswer wait_while_paused(const IndexControl& control, const SleepFn& sleep) {
  if (control.cancelled.load()) return GateAnswer::kCancelled;
  while (control.paused.load()) {
    const bool woke = sleep(kPausePoll);
    if (control.cancelled.load() || !woke) return GateAnswer::kCancelled;
  }
  return GateAnswer::kContinue;
}

void rate_limit_wait(const IndexControl& control, const SleepFn& sleep) {
  uint64_t remaining = std::min(control.rate_limit_ms.load(), kMaxRateLimitMs);
  const auto slice_max = static_cast<uint64_t>(kRateLimitSlice.count());
  while (remaining > 0 && !control.paused.load() && !control.cancelled.load()) {
    // With 450 ms remaining the slices are 200, 200 and 50; the min also keeps the unsigned
    // subtraction below from wrapping.
    const uint64_t slice = std::min(remaining, slice_max);
    if (!sleep(std::chrono::milliseconds(slice))) return;
    remaining -= slice;
  }
}

}  // namespace tess::indexing
