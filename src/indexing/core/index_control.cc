/*
 * Implements the flags and the stop set that connect command handlers with an index run. A run
 * brackets its work with `index_control_reset` and `index_control_finish`; the requests take
 * effect between the two, while `running` is true.
 */
#include "indexing/core/index_control.h"

#include <algorithm>

namespace tess::indexing {

void index_stop_add(IndexControl& control, std::string_view doc_id) {
  auto set = control.stop_set.lock();
  if (set.poisoned()) return;
  set->emplace(doc_id);
}

void index_stop_remove(IndexControl& control, std::string_view doc_id) {
  auto set = control.stop_set.lock();
  if (set.poisoned()) return;
  // `std::less<>` lets `find` take the view directly; erasing by iterator needs no temporary
  // string.
  if (auto it = set->find(doc_id); it != set->end()) set->erase(it);
}

bool index_stop_has(const IndexControl& control, std::string_view doc_id) {
  auto set = control.stop_set.lock();
  if (set.poisoned()) return false;
  return set->find(doc_id) != set->end();
}

void index_control_reset(IndexControl& control) {
  // Old flags are cleared before `running` is set, so a request accepted because of the new run is
  // not wiped here.
  control.cancelled.exchange(false);
  control.paused.exchange(false);
  control.running.exchange(true);
  auto set = control.stop_set.lock();
  if (!set.poisoned()) set->clear();
}

void index_control_finish(IndexControl& control) {
  // Cleared first, so that later requests are refused before the other flags are reset.
  control.running.exchange(false);
  control.paused.exchange(false);
  control.cancelled.exchange(false);
}

bool request_pause(IndexControl& control) {
  if (!control.running.load()) return false;
  control.paused.exchange(true);
  return true;
}

bool request_resume(IndexControl& control) {
  if (!control.running.load()) return false;
  control.paused.exchange(false);
  return true;
}

bool request_cancel(IndexControl& control) {
  if (!control.running.load()) return false;
  // In the opposite order a checkpoint could see neither flag and carry on working.
  control.cancelled.exchange(true);
  control.paused.exchange(false);
  return true;
}

uint64_t clamp_rate_limit(uint64_t ms) { return std::min(ms, kMaxRateLimitMs); }

std::string_view index_state_word(const IndexControl& control) {
  if (!control.running.load()) return "idle";
  // Tested before `paused`, since both can be set at once.
  if (control.cancelled.load()) return "cancelling";
  if (control.paused.load()) return "paused";
  return "running";
}

}  // namespace tess::indexing
