#include "platform/gtk/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tess::platform::gtk {
namespace {

// Runs the default main context until `done` holds; every iteration blocks until a source
// is ready, so nothing here sleeps.
template <typename Pred>
void iterate_until(Pred done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

TEST(MainQueue, RunsJobsOfOtherThreadsOnTheMainThreadInOrder) {
  MainQueue queue;
  std::vector<int> seen;
  std::atomic<bool> off_main{false};
  std::thread poster([&] {
    off_main = !queue.on_main_thread();
    for (int i = 0; i < 100; ++i) {
      queue.post([&seen, i, &queue] {
        EXPECT_TRUE(queue.on_main_thread());
        seen.push_back(i);
      });
    }
  });
  poster.join();
  EXPECT_TRUE(off_main);
  EXPECT_TRUE(queue.on_main_thread());
  iterate_until([&] { return seen.size() == 100; });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(MainQueue, CloseCancelsWaitingAndLaterJobs) {
  int ran = 0;
  int cancelled = 0;
  {
    MainQueue queue;
    EXPECT_TRUE(queue.post([&] { ++ran; }, [&] { ++cancelled; }));
    queue.close();
    EXPECT_EQ(cancelled, 1);
    std::thread late([&] { EXPECT_FALSE(queue.post([&] { ++ran; }, [&] { ++cancelled; })); });
    late.join();
    EXPECT_EQ(cancelled, 2);
  }
  // The idle source went with the close: nothing is left to run.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace tess::platform::gtk
