/*
 * Tests the run flags and the stop set of an IndexControl, each test on its own control and on one
 * thread. A reset begins a run and empties the stop set, pause, resume and cancel then move the
 * flags, and finish brings the state word back to idle. The stop set sits behind a lock that can
 * be marked failed, while the flags are read without that lock.
 */
#include "indexing/core/index_control.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tess::indexing {
namespace {

TEST(IndexControl, StartsIdleWithNothingStopped) {
  IndexControl control;
  EXPECT_EQ(control.rate_limit_ms.load(), 0u);
  EXPECT_EQ(index_state_word(control), "idle");
  EXPECT_FALSE(index_stop_has(control, "doc_1"));
}

TEST(IndexControl, StopSetAddsRemovesAndIsEmptiedByTheNextRun) {
  IndexControl control;
  index_stop_add(control, "doc_1");
  index_stop_add(control, "doc_2");
  EXPECT_TRUE(index_stop_has(control, "doc_1"));
  index_stop_remove(control, "doc_1");
  index_stop_remove(control, "doc_absent");
  EXPECT_FALSE(index_stop_has(control, "doc_1"));
  EXPECT_TRUE(index_stop_has(control, "doc_2"));
  index_control_reset(control);
  EXPECT_FALSE(index_stop_has(control, "doc_2"));
}

TEST(IndexControl, AMarkedStopSetChangesNothingAndAnswersFalse) {
  IndexControl control;
  index_stop_add(control, "doc_1");
  // The guard is a temporary, so the lock is free again at the end of this statement and the later
  // calls can take it.
  control.stop_set.lock().mark_failed();
  index_stop_add(control, "doc_2");
  index_stop_remove(control, "doc_1");
  EXPECT_FALSE(index_stop_has(control, "doc_1"));
  index_control_reset(control);  // the flags still move
  EXPECT_TRUE(control.running.load());
  auto set = control.stop_set.lock();
  // The one entry left shows that the second add, the removal and the emptying by the reset were
  // all skipped.
  EXPECT_EQ(set->size(), 1u);
  EXPECT_EQ(set->count("doc_1"), 1u);
}

TEST(IndexControl, StateWordFollowsTheFlags) {
  IndexControl control;
  EXPECT_FALSE(request_pause(control));  // no run: ignored
  EXPECT_FALSE(control.paused.load());

  index_control_reset(control);
  EXPECT_EQ(index_state_word(control), "running");
  EXPECT_TRUE(request_pause(control));
  EXPECT_EQ(index_state_word(control), "paused");
  EXPECT_TRUE(request_resume(control));
  EXPECT_EQ(index_state_word(control), "running");
  // Paused again so that the cancel below has a pause to clear.
  request_pause(control);
  EXPECT_TRUE(request_cancel(control));
  EXPECT_FALSE(control.paused.load());  // a paused run wakes up to end
  EXPECT_EQ(index_state_word(control), "cancelling");

  index_control_finish(control);
  EXPECT_EQ(index_state_word(control), "idle");
  EXPECT_FALSE(control.cancelled.load());
}

TEST(IndexControl, RateLimitIsCappedAtOneMinute) {
  EXPECT_EQ(clamp_rate_limit(0), 0u);
  EXPECT_EQ(clamp_rate_limit(60'000), 60'000u);
  EXPECT_EQ(clamp_rate_limit(60'001), 60'000u);
  EXPECT_EQ(clamp_rate_limit(UINT64_MAX), 60'000u);
}

}  // namespace
}  // namespace tess::indexing
