#include "runtime/idle_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "runtime/runtime.h"

namespace tess::runtime {
namespace {

using namespace std::chrono_literals;

// Counts the calls and lets a test wait for a given count.
class Calls {
 public:
  std::function<void()> fn() {
    return [this] {
      std::lock_guard lock(mu_);
      ++count_;
      cv_.notify_all();
    };
  }
  bool wait_for(int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(IdleCall, SchedulesInARowMakeOneCallAndALaterOneAnother) {
  Calls calls;
  Runtime rt;
  IdleCall idle(10ms, calls.fn());
  for (int i = 0; i < 3; ++i) idle.schedule(rt);
  idle.postpone();
  ASSERT_TRUE(calls.wait_for(1));
  idle.schedule(rt);
  ASSERT_TRUE(calls.wait_for(2));
  rt.shutdown();  // joins any task still waiting: there is none
  EXPECT_EQ(calls.count(), 2);
}

TEST(IdleCall, PostponeAloneDoesNothingAndShutdownDropsAWaitingCall) {
  Calls calls;
  Runtime rt;
  IdleCall idle(std::chrono::hours(1), calls.fn());
  idle.postpone();
  idle.schedule(rt);
  rt.shutdown();  // wakes the hour-long wait at once
  EXPECT_EQ(calls.count(), 0);
}

}  // namespace
}  // namespace tess::runtime
