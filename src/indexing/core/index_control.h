// The controls through which the user steers the running index run: pause and resume,
// cancel, documents to stop, and a rate limit. The application state holds exactly one.
// The flags are written by command handlers on any thread and read at the run's
// checkpoints; each access is one sequentially consistent atomic operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "runtime/poison_mutex.h"

namespace tess::indexing {

// The longest pause before each document and after each embedding batch.
inline constexpr uint64_t kMaxRateLimitMs = 60'000;

struct IndexControl {
  // Milliseconds of pause before each document and after each embedding batch; 0 is none.
  // Every writer keeps it within 0..kMaxRateLimitMs.
  std::atomic<uint64_t> rate_limit_ms{0};
  // Documents whose indexing is to stop. Its lock may be taken while the database lock is
  // held, never the other way round, and is never held across a wait.
  runtime::PoisonMutex<std::set<std::string, std::less<>>> stop_set;
  std::atomic<bool> running{false};  // true exactly while a run holds the index-run lock
  std::atomic<bool> paused{false};
  std::atomic<bool> cancelled{false};
};

// The stop-set operations do nothing (and the query answers false) once the set's lock
// carries its failure mark: stops are then lost, but nothing fails.
void index_stop_add(IndexControl& control, std::string_view doc_id);
void index_stop_remove(IndexControl& control, std::string_view doc_id);
bool index_stop_has(const IndexControl& control, std::string_view doc_id);

// Called by a run right after it obtained the run lock: clears cancelled and paused, sets
// running, then empties the stop set.
void index_control_reset(IndexControl& control);
// Called by a run before it releases the run lock: running, paused and cancelled all false.
void index_control_finish(IndexControl& control);

// Pause and resume act only while a run is going on; they tell whether one was.
bool request_pause(IndexControl& control);
bool request_resume(IndexControl& control);
// Sets cancelled, then clears paused, so a paused run wakes up to end.
bool request_cancel(IndexControl& control);

// min(ms, kMaxRateLimitMs).
uint64_t clamp_rate_limit(uint64_t ms);

// "idle" when no run is going on, else "cancelling", "paused" or "running".
std::string_view index_state_word(const IndexControl& control);

}  // namespace tess::indexing
