#include "runtime/helper_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tess::runtime {
namespace {

constexpr auto kKeepAlive = std::chrono::minutes(10);

// A flag that parts raise and wait for.
class Flag {
 public:
  void raise() {
    {
      std::lock_guard lock(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return raised_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// Each part waits until every part has begun, which only parts running at the same time can
// do; the last runs on the calling thread.
TEST(HelperThreads, PartsRunSideBySideAndTheLastOnTheCaller) {
  HelperThreads helpers(4, kKeepAlive);
  std::mutex mu;
  std::condition_variable cv;
  size_t begun = 0;
  std::vector<std::thread::id> ran(4);
  std::vector<std::function<void()>> parts;
  for (size_t i = 0; i < ran.size(); ++i) {
    parts.emplace_back([&, i] {
      std::unique_lock lock(mu);
      ran[i] = std::this_thread::get_id();
      ++begun;
      cv.notify_all();
      cv.wait(lock, [&] { return begun == ran.size(); });
    });
  }
  helpers.run(parts);
  EXPECT_EQ(ran.back(), std::this_thread::get_id());
  for (size_t i = 0; i + 1 < ran.size(); ++i) EXPECT_NE(ran[i], ran.back()) << "part " << i;
}

// The only helper is held by another caller's part: this caller runs both its parts itself
// and returns while that part still runs. The part it had offered, picked up later, is not
// run again.
TEST(HelperThreads, APartNoHelperHasBegunIsRunByTheCaller) {
  HelperThreads helpers(1, kKeepAlive);
  Flag held_begun;
  Flag release;
  std::thread other([&] {
    const std::function<void()> parts[] = {[&] {
                                             held_begun.raise();
                                             release.wait();
                                           },
                                           [&] { held_begun.wait(); }};
    helpers.run(parts);
  });
  held_begun.wait();
  int runs = 0;
  std::vector<std::thread::id> ran;
  const std::function<void()> parts[] = {[&] {
                                           ++runs;
                                           ran.push_back(std::this_thread::get_id());
                                         },
                                         [&] { ran.push_back(std::this_thread::get_id()); }};
  helpers.run(parts);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], std::this_thread::get_id());
  EXPECT_EQ(ran[1], std::this_thread::get_id());
  release.raise();
  other.join();
  while (helpers.idle_threads() != 1) std::this_thread::yield();
  EXPECT_EQ(runs, 1);
}

// Every part runs although some throw; the first exception in part order comes back.
TEST(HelperThreads, TheFirstExceptionComesBackOnceEveryPartHasEnded) {
  HelperThreads helpers(4, kKeepAlive);
  bool middle_ran = false;
  const std::function<void()> parts[] = {[] { throw std::runtime_error("first"); },
                                         [&] { middle_ran = true; },
                                         [] { throw std::runtime_error("last"); }};
  try {
    helpers.run(parts);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_TRUE(middle_ran);
}

}  // namespace
}  // namespace tess::runtime
