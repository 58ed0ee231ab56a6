#include "platform/gtk/command_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tess::platform::gtk {
namespace {

TEST(CommandThread, RunsJobsOffTheCallingThreadInTheirOrder) {
  std::vector<int> seen;
  std::promise<std::thread::id> ran_on;
  std::promise<void> finished;
  {
    CommandThread thread;
    thread.post([&] { ran_on.set_value(std::this_thread::get_id()); });
    for (int i = 0; i < 200; ++i) thread.post([&seen, i] { seen.push_back(i); });
    thread.post([&] { finished.set_value(); });
    finished.get_future().wait();
  }
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
}

// A call left waiting when the window closes is dropped unrun, so its responder (held by
// the job) rejects it; the one running is waited for.
TEST(CommandThread, StoppingWaitsForTheRunningJobAndDropsTheWaitingOnes) {
  auto waiting = std::make_shared<int>(0);
  std::weak_ptr<int> waiting_alive = waiting;
  bool later_ran = false;
  bool running_finished = false;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto thread = std::make_unique<CommandThread>();
  thread->post([&, released] {
    started.set_value();
    released.wait();
    running_finished = true;
  });
  thread->post([&later_ran, held = std::move(waiting)] { later_ran = held != nullptr; });
  started.get_future().wait();
  std::thread stopper([&] { thread.reset(); });
  // The waiting job is dropped while the running one still holds on.
  while (!waiting_alive.expired()) std::this_thread::yield();
  release.set_value();
  stopper.join();
  EXPECT_TRUE(running_finished);
  EXPECT_FALSE(later_ran);
  EXPECT_TRUE(waiting_alive.expired());
}

TEST(CommandThread, GoesOnAfterAJobThrows) {
  std::promise<void> after;
  CommandThread thread;
  thread.post([] { throw std::runtime_error("a fault of ours"); });
  thread.post([&] { after.set_value(); });
  after.get_future().wait();
}

}  // namespace
}  // namespace tess::platform::gtk
