/*
 * Runs the real watcher loop on its own thread while the test controls its two inputs, the channel
 * and a clock that moves when told. send() and advance() each wait for the thread to go idle, so a
 * check that follows sees the finished result and no test sleeps through a quiet period. The times
 * in these tests are therefore milliseconds of the fake clock.
 */
#include "library/watcher/folder_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "library/watcher/testing/fake_watch_clock.h"

namespace tess::library {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Collects the batches the watcher thread hands out.
class Batches {
 public:
  BatchSink sink() {
    return [this](std::vector<fs::path> batch) {
      std::lock_guard lock(mu_);
      batches_.push_back(std::move(batch));
    };
  }
  // Empties the list as it reads it, so each check sees just the batches since the previous one.
  std::vector<std::vector<fs::path>> taken() {
    std::lock_guard lock(mu_);
    return std::exchange(batches_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<fs::path>> batches_;
};

// The watcher thread over a channel the test feeds, on a clock the test moves.
class WatchThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::thread(folder_watch_thread,
                          WatchThreadContext{.events = channel_,
                                             .rules = parse_ignore_rules("node_modules,*.log"),
                                             .kb_id = "kb_a",
                                             .pending = pending_,
                                             .clock = clock_,
                                             .quiet_period = kQuietPeriod,
                                             .on_batch = batches_.sink()});
    // The thread must have fixed its first deadline before a test moves the clock, or that
    // deadline would start from the later time.
    settle();
  }
  void TearDown() override {
    channel_->close();
    // The sink points into this fixture, so the thread must end before the members go; one test
    // has already joined it by now.
    if (thread_.joinable()) thread_.join();
  }

  fs::path file(const std::string& relative) {
    const fs::path path = dir_.path() / relative;
    tess::testing::write_file(path, "x");
    return path;
  }
  void send(std::vector<fs::path> paths) {
    channel_->send(ChangeEvent{std::move(paths)});
    settle();
  }
  void advance(std::chrono::milliseconds by) {
    clock_->advance(by);
    settle();
  }
  // Until the thread has handled everything sent so far and waits again.
  void settle() { ASSERT_TRUE(channel_->wait_idle(20s)); }

  tess::testing::TempDir dir_;
  std::shared_ptr<testing::FakeWatchClock> clock_ = std::make_shared<testing::FakeWatchClock>();
  std::shared_ptr<WatchChannel> channel_ = std::make_shared<WatchChannel>(clock_);
  std::shared_ptr<PendingChanges> pending_ = std::make_shared<PendingChanges>();
  Batches batches_;
  std::thread thread_;
};

TEST_F(WatchThreadTest, TenQuickSavesGiveOneBatchAfterTheQuietPeriod) {
  const fs::path a = file("a.txt");
  for (int i = 0; i < 10; ++i) {
    send({a});
    // One millisecond short of the limit each time: ten rounds add up to 6990 ms without a batch,
    // because each save sets a new deadline.
    advance(699ms);
    EXPECT_TRUE(batches_.taken().empty()) << "save " << i;
  }
  advance(1ms);
  EXPECT_EQ(batches_.taken(), (std::vector<std::vector<fs::path>>{{a}}));
  advance(700ms);
  EXPECT_TRUE(batches_.taken().empty());  // nothing new
}

TEST_F(WatchThreadTest, SteadyNotificationsHoldTheBatchBackUntilAGap) {
  const fs::path a = file("a.txt");
  const fs::path b = file("b.md");
  for (int i = 0; i < 6; ++i) {
    send({i % 2 == 0 ? a : b});
    advance(500ms);
  }
  EXPECT_TRUE(batches_.taken().empty());
  // The last event came at 2500 ms and the clock stands at 3000, so 200 more completes the 700.
  // Repeats of a and b did not change their first-seen order.
  advance(200ms);
  EXPECT_EQ(batches_.taken(), (std::vector<std::vector<fs::path>>{{a, b}}));
}

TEST_F(WatchThreadTest, OnlyFilesThatCanBeDocumentsAreQueued) {
  const fs::path kept = file("notes/kept.md");
  const std::vector<fs::path> dropped = {
      dir_.path() / "notes",               // a folder
      file("tool.exe"),                    // unsupported extension
      file("Makefile"),                    // no extension
      file("node_modules/pkg/readme.md"),  // under a folder a rule names
      file("build.log"),                   // a rule on the file name
      dir_.path() / "deleted.txt",         // gone: a deletion names no existing file
  };
  std::vector<fs::path> event = dropped;
  event.push_back(kept);
  send(event);
  send({kept});  // held once
  advance(700ms);
  EXPECT_EQ(batches_.taken(), (std::vector<std::vector<fs::path>>{{kept}}));
}

TEST_F(WatchThreadTest, AnEventWithNothingToQueueStillRestartsTheQuietPeriod) {
  const fs::path a = file("a.txt");
  send({a});
  advance(600ms);
  send({dir_.path() / "gone.txt"});
  advance(600ms);
  EXPECT_TRUE(batches_.taken().empty());
  // The batch is due 700 ms after the second event, at 1300 ms rather than at 700.
  advance(100ms);
  EXPECT_EQ(batches_.taken().size(), 1u);
}

TEST_F(WatchThreadTest, PathsPutBackByATaskGoOutWithTheNextBatch) {
  const fs::path a = file("a.txt");
  const std::vector<fs::path> requeued = {a};
  // Goes straight into the list, past the channel, so it does not restart the running quiet
  // period.
  add_pending(*pending_, requeued);
  advance(700ms);
  EXPECT_EQ(batches_.taken(), (std::vector<std::vector<fs::path>>{{a}}));
}

TEST_F(WatchThreadTest, NotifierErrorsAreReportedAndWatchingGoesOn) {
  ::testing::internal::CaptureStderr();
  channel_->send(NotifierError{"queue overflow"});
  settle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[watch] error: queue overflow\n");
  const fs::path a = file("a.txt");
  send({a});
  advance(700ms);
  EXPECT_EQ(batches_.taken().size(), 1u);
}

TEST_F(WatchThreadTest, AMarkedPendingListDropsPathsAndStartsNoBatch) {
  try {
    // The exception unwinds through the held lock, which marks the list as poisoned.
    auto held = pending_->paths.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(pending_->paths.is_poisoned());
  send({file("a.txt")});
  // The loop itself goes on: adding to a poisoned list loses the path, and taking from it yields
  // no batch.
  advance(700ms);
  EXPECT_TRUE(batches_.taken().empty());
}

TEST_F(WatchThreadTest, ClosingTheChannelEndsTheThreadWithoutWaitingForTheClock) {
  send({file("a.txt")});
  // The clock never moves again: only the close can wake the thread.
  channel_->close();
  // Joined here so that the check below runs after the thread's last action.
  thread_.join();
  EXPECT_TRUE(batches_.taken().empty());  // what was pending is dropped
}

}  // namespace
}  // namespace tess::library
