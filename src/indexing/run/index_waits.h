// The two waits of an index run: the pause gate, which holds the run while the user has it
// paused and tells whether it was cancelled, and the rate-limit wait between documents and
// embedding batches, which a pause or cancel cuts short. Both sleep through a `SleepFn`, the
// runtime's timer in the application and a scripted clock in tests.
#pragma once

#include <chrono>
#include <functional>

#include "indexing/core/index_control.h"

namespace tess::indexing {

// Sleeps for the given time; false when the runtime is shutting down and will not wake the
// sleeper again, so the wait must end.
using SleepFn = std::function<bool(std::chrono::milliseconds)>;

inline constexpr std::chrono::milliseconds kPausePoll{100};
inline constexpr std::chrono::milliseconds kRateLimitSlice{200};

enum class GateAnswer { kContinue, kCancelled };

// kCancelled when `cancelled` is set, at entry or after any 100 ms poll while `paused`.
// A shutdown of the runtime while paused also answers kCancelled, so a paused run cannot
// keep the process from ending.
GateAnswer wait_while_paused(const IndexControl& control, const SleepFn& sleep);

// Sleeps min(rate_limit_ms, 60000) ms in slices of at most 200 ms and stops early once
// `paused` or `cancelled` is set (checked before each slice) or the runtime shuts down.
// It never reports a cancel itself: the pause gate after it does.
void rate_limit_wait(const IndexControl& control, const SleepFn& sleep);

}  // namespace tess::indexing
