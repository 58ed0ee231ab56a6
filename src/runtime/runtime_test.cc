/*
 * Runs the runtime, its timers and its task sets on real threads and checks what joins, sleeps and
 * ticks report. Latches and promises put the threads into the order a case needs, so most checks
 * don't depend on timing. A joined outcome carries either the body's value or an error, while
 * shutdown shows as false from sleeps and ticks. Interval schedules are checked against the real
 * clock for a lower bound and against a stepped clock for exact times. What a task captures by
 * reference has to live until that task is joined or the runtime has shut down.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

namespace tess::runtime {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

TEST(Runtime, JoinGivesTheTaskValue) {
  Runtime rt;
  auto task = rt.spawn([] { return std::string("done"); });
  auto blocking = rt.spawn_blocking([] { return 42; });
  auto outcome = task.join();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, "done");
  EXPECT_EQ(*blocking.join(), 42);
  // A body without a value still yields an outcome, which tells only whether the body ran through.
  auto nothing = rt.spawn([] {});
  EXPECT_TRUE(nothing.join().ok());
}

TEST(Runtime, MoveOnlyBodiesAndValues) {
  Runtime rt;
  auto owned = std::make_unique<int>(7);
  // Owning the pointer makes the closure move-only, so this would not compile if bodies were kept
  // in a std::function. The closure is mutable because the body moves the pointer out as its
  // value.
  auto task = rt.spawn([p = std::move(owned)]() mutable { return std::move(p); });
  auto outcome = task.join();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(**outcome, 7);
}

// Starts a task and returns at once, as a command does that leaves its work running.
void start_and_return(Runtime& rt, std::latch& gate, std::atomic<bool>& finished) {
  // The handle is dropped at once and the task must still run to its end. The gate and the flag
  // have to outlive the runtime, so the caller declares them before it.
  rt.spawn([&gate, &finished] {
    gate.wait();
    finished = true;
  });
}

TEST(Runtime, TasksOutliveTheirCallerAndShutdownJoinsThem) {
  std::latch gate(1);
  std::atomic<bool> finished = false;
  {
    Runtime rt;
    start_and_return(rt, gate, finished);
    // No race here: the task is held at the gate until the count_down below.
    EXPECT_FALSE(finished);
    gate.count_down();
  }  // the destructor joins the running task
  EXPECT_TRUE(finished);
}

TEST(Runtime, BlockingWorkersRunSideBySide) {
  // Each worker waits until all of them have arrived, so serialised workers would hang.
  constexpr int kWorkers = 8;
  Runtime rt;
  std::latch all_arrived(kWorkers);
  std::vector<TaskHandle<int>> handles;
  for (int i = 0; i < kWorkers; ++i) {
    handles.push_back(rt.spawn_blocking([&all_arrived, i] {
      all_arrived.arrive_and_wait();
      return i;
    }));
  }
  // Joining in spawn order ties each value to its own handle, whatever order the workers finished
  // in.
  for (int i = 0; i < kWorkers; ++i) EXPECT_EQ(*handles[i].join(), i);
}

TEST(Runtime, ABlockedTaskDoesNotHoldUpOthers) {
  Runtime rt;
  std::promise<void> release;
  auto blocked = rt.spawn([f = release.get_future().share()] { f.wait(); });
  auto other = rt.spawn([] { return 1; });
  EXPECT_EQ(*other.join(), 1);
  // The promise is still unset, so the task cannot have ended, however slowly this thread runs.
  EXPECT_FALSE(blocked.is_finished());
  release.set_value();
  EXPECT_TRUE(blocked.join().ok());
}

TEST(Runtime, IdleThreadsEndAndNewOnesTakeOver) {
  Runtime::Options options;
  // With so short an idle time a worker may end between two rounds or be reused, and both must
  // give the right value.
  options.keep_alive = milliseconds(1);
  Runtime rt(options);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(*rt.spawn([i] { return i; }).join(), i);
    EXPECT_EQ(*rt.spawn_blocking([i] { return i; }).join(), i);
  }
}

TEST(Runtime, AThrowingBodyFailsItsJoin) {
  Runtime rt;
  // The return type is spelled out because a body that only throws would be deduced as void.
  auto task = rt.spawn([]() -> int { throw std::runtime_error("boom"); });
  auto outcome = task.join();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message(), "task failed: boom");
}

TEST(Runtime, ShutdownRunsQueuedTasksAndRefusesNewOnes) {
  Runtime::Options options;
  options.max_blocking_threads = 1;
  Runtime rt(options);
  std::latch started(1);
  std::promise<void> release;
  auto running = rt.spawn_blocking([&started, f = release.get_future().share()] {
    started.count_down();
    f.wait();
  });
  // Makes sure the only worker is taken before the next task is submitted, so that one has to
  // queue.
  started.wait();
  auto queued = rt.spawn_blocking([] { return 1; });  // waits for the only worker
  // Shutdown joins the running task, which cannot end before release is set, so calling it on this
  // thread would hang. Whether shutdown or the release comes first is left open; the queued task
  // must run either way.
  std::thread stopper([&] { rt.shutdown(); });
  release.set_value();
  stopper.join();
  EXPECT_TRUE(running.join().ok());
  EXPECT_EQ(*queued.join(), 1);

  // A refused spawn still returns a handle, and the refusal appears as the error of its join.
  auto late = rt.spawn([] { return 2; }).join();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "task cancelled: the runtime shut down");
}

TEST(RuntimeTimer, SleepWaitsForTheDelay) {
  Runtime rt;
  const auto start = Clock::now();
  EXPECT_TRUE(rt.sleep_for(milliseconds(25)));
  EXPECT_GE(Clock::now() - start, milliseconds(25));
}

TEST(RuntimeTimer, ShutdownWakesALongSleep) {
  Runtime rt;
  std::latch sleeping(1);
  auto task = rt.spawn([&] {
    sleeping.count_down();
    return rt.sleep_for(std::chrono::hours(1));
  });
  // Shutdown comes only once the body is running. The sleep may begin just before or just after it
  // and must return false in both cases.
  sleeping.wait();
  rt.shutdown();
  auto slept = task.join();
  ASSERT_TRUE(slept.ok());
  // Being woken early is not a failure of the task: the outcome is ok and its value is the false
  // from sleep_for.
  EXPECT_FALSE(*slept);
}

TEST(RuntimeTimer, IntervalTicksOncePerPeriodAfterAnImmediateFirstTick) {
  Runtime rt;
  Interval every = rt.interval(milliseconds(15));
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(every.tick());
  EXPECT_GE(Clock::now() - start, milliseconds(30));  // ticks at 0, 15 and 30 ms

  rt.shutdown();
  EXPECT_FALSE(every.tick());
}

// Moves only when the test says so or when a tick waits: a wait takes the clock to its
// deadline at once, so a test runs through minutes of ticks without waiting for them.
class StepClock final : public TickClock {
 public:
  TimePoint now() const override { return now_; }
  bool sleep_until(TimePoint deadline, const std::stop_token& stop) const override {
    // A requested stop wins over the deadline and leaves the time as it was.
    if (stop.stop_requested()) return false;
    // A deadline already past must not turn the clock back: at 150 s with a slot at 120 s it stays
    // at 150 s.
    now_ = std::max(now_, deadline);
    return true;
  }
  void advance(milliseconds by) { now_ += by; }

 private:
  // Mutable because sleep_until() is const in the interface, yet sleeping is what moves this
  // clock.
  mutable TimePoint now_{std::chrono::hours(1)};
};

TEST(RuntimeTimer, ALateTickMovesTheScheduleInsteadOfCatchingUp) {
  Runtime rt;
  StepClock clock;
  Interval every = rt.interval(seconds(60), clock);
  const auto start = clock.now();
  struct Step {
    const char* what;
    milliseconds work;  // time spent between the previous tick and this one's wait
    milliseconds fires_at;
  };
  // Each step starts from the time the previous one left. After the tick at 60 s the next slot is
  // 120 s, but 90 s of work reach 150 s, so the tick fires there and the next slot becomes 210 s.
  // From 470 s the slot is 530 s; waking 3 ms late leaves the schedule alone, so the last tick is
  // due at 590 s and not at 590.003 s.
  const Step steps[] = {
      {"the first tick comes at once", milliseconds(0), seconds(0)},
      {"a tick on time", milliseconds(0), seconds(60)},
      {"work ran 90 s past a tick: the late tick comes at once", seconds(90), seconds(150)},
      {"one period after the late tick, not at its old slot", milliseconds(0), seconds(210)},
      {"the machine slept through three ticks", seconds(200), seconds(410)},
      {"no burst of the missed ticks", milliseconds(0), seconds(470)},
      {"a wake-up 3 ms past the slot", seconds(60) + milliseconds(3),
       seconds(530) + milliseconds(3)},
      {"keeps the schedule rather than drifting", milliseconds(0), seconds(590)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock.advance(step.work);
    ASSERT_TRUE(every.tick());
    EXPECT_EQ(clock.now() - start, step.fires_at);
  }
  rt.shutdown();
  EXPECT_FALSE(every.tick());
}

TEST(TaskSet, YieldsOutcomesInFinishingOrder) {
  Runtime rt;
  TaskSet<std::string> set;
  std::promise<void> release;
  set.spawn_blocking(rt, [f = release.get_future().share()] {
    f.wait();
    return std::string("slow");
  });
  set.spawn(rt, [] { return std::string("fast"); });
  EXPECT_EQ(set.size(), 2u);
  // The slow task was spawned first but is held by the promise, so only the fast one can have
  // finished.
  auto first = set.join_next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(**first, "fast");
  release.set_value();
  auto second = set.join_next();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(**second, "slow");
  // With every outcome taken, the set answers with nothing instead of waiting.
  EXPECT_FALSE(set.join_next().has_value());
}

TEST(TaskSet, DroppingTheSetAbandonsRunningTasks) {
  Runtime rt;
  std::promise<void> release;
  std::atomic<bool> finished = false;
  {
    TaskSet<int> set;
    set.spawn(rt, [&finished, f = release.get_future().share()] {
      f.wait();
      finished = true;
      return 1;
    });
  }
  // Reached only because the set's destructor does not wait: its task cannot finish before this
  // line.
  release.set_value();
  // Joins the abandoned task, so the flag is final when read and no longer used when it goes out
  // of scope ahead of the runtime.
  rt.shutdown();
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tess::runtime
