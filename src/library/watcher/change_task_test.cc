/*
 * Drives the change task with real files and a fake shell, and checks the rows, events and pending
 * list it leaves behind. Most tests call the task directly on the test thread, so its effects can
 * be read as soon as it returns. The last one puts a watcher thread, a channel and a fake clock in
 * front of it to show a refused batch making a second trip.
 */
#include "library/watcher/change_task.h"

#include <gtest/gtest.h>

#include <thread>

#include "library/testing/run_fixture.h"
#include "library/watcher/folder_watcher.h"
#include "library/watcher/testing/fake_watch_clock.h"

namespace tess::library {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ChangeTaskTest : public testing::RunFixture {
 protected:
  std::vector<fs::path> pending() {
    auto held = pending_->paths.lock();
    return held->order;
  }

  std::shared_ptr<PendingChanges> pending_ = std::make_shared<PendingChanges>();
};

TEST_F(ChangeTaskTest, IndexesTheBatchAsAFolderRun) {
  const auto a = file("a.txt", "Alpha text.");
  folder_change_task(shell_, "kb_a", pending_, {a});
  EXPECT_EQ(row(a), "indexed|100.0|NULL");
  EXPECT_EQ(one("SELECT source FROM docs"), "folder");
  EXPECT_TRUE(pending().empty());
}

TEST_F(ChangeTaskTest, AFileThatVanishedAfterItWasQueuedLosesItsRow) {
  const auto a = file("a.txt", "Alpha text.");
  folder_change_task(shell_, "kb_a", pending_, {a});
  // Takes the first run's event, so the check at the end can only find one from a second run.
  ASSERT_TRUE(wait_done());
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 1);
  fs::remove(a);
  // Noted before the second call, to show that removing the document also moves the vector cache
  // on to a new generation.
  const uint64_t before = state_->vector_cache.generation();
  folder_change_task(shell_, "kb_a", pending_, {a});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones"), 0);
  EXPECT_GT(state_->vector_cache.generation(), before);
  // Nothing else was in the batch: no run.
  EXPECT_FALSE(shell_.wait_for_event("index:done", 0ms));
}

TEST_F(ChangeTaskTest, TombstonedFilesAreNotBroughtBack) {
  const auto a = file("a.txt", "Alpha text.");
  // The tombstone names the same knowledge base and path. The file itself exists, so the task
  // passes it on and the refusal comes from the run.
  run("INSERT INTO doc_tombstones(kb_id, path, at) VALUES('kb_a', ?1, 't')", a.string());
  folder_change_task(shell_, "kb_a", pending_, {a});
  EXPECT_EQ(row(a), "<no row>");
}

TEST_F(ChangeTaskTest, ABusyRunPutsItsFilesBackWithoutDuplicates) {
  const auto a = file("a.txt", "Alpha text.");
  const auto b = file("b.txt", "Beta text.");
  const std::vector<fs::path> already = {b};
  add_pending(*pending_, already);
  // Held for the rest of the test, so the run gives up after the 50 ms of short_lock().
  runtime::TimedLock::Permit held = state_->index_run_lock.acquire();
  folder_change_task(shell_, "kb_a", pending_, {a, b}, short_lock());
  // b was pending first and keeps its place; putting back {a, b} adds just a, which gives {b, a}.
  EXPECT_EQ(pending(), (std::vector<fs::path>{b, a}));
}

// The whole road: the watcher thread hands a batch to the change task, whose run finds the
// index busy; the files come back and go out again after the next quiet period.
TEST_F(ChangeTaskTest, ABusyBatchIsRequeuedAndStartsAgainAfterTheNextQuietPeriod) {
  const auto a = file("a.txt", "Alpha text.");
  auto clock = std::make_shared<testing::FakeWatchClock>();
  auto channel = std::make_shared<WatchChannel>(clock);
  std::vector<std::vector<fs::path>> batches;
  std::optional<runtime::TimedLock::Permit> held = state_->index_run_lock.acquire();
  std::thread watcher(folder_watch_thread,
                      WatchThreadContext{.events = channel,
                                         .rules = {},
                                         .kb_id = "kb_a",
                                         .pending = pending_,
                                         .clock = clock,
                                         .quiet_period = kQuietPeriod,
                                         // On the watcher thread, so the test knows when the
                                         // task is through.
                                         .on_batch = [&](std::vector<fs::path> batch) {
                                           batches.push_back(batch);
                                           folder_change_task(shell_, "kb_a", pending_,
                                                              std::move(batch), short_lock());
                                         }});
  channel->send(ChangeEvent{{a}});
  ASSERT_TRUE(channel->wait_idle(testing::kWait));
  // At 700 ms on the fake clock the batch {a} goes out, the run is refused and a is pending again
  // before the thread is idle.
  clock->advance(kQuietPeriod);
  ASSERT_TRUE(channel->wait_idle(testing::kWait));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(row(a), "<no row>");  // the busy run created nothing
  EXPECT_EQ(pending(), (std::vector<fs::path>{a}));

  held.reset();
  // No new event is sent. The thread began another 700 ms wait after the first batch, and its
  // timeout finds a in the pending list.
  clock->advance(kQuietPeriod);
  ASSERT_TRUE(channel->wait_idle(testing::kWait));
  channel->close();
  watcher.join();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1], (std::vector<fs::path>{a}));
  EXPECT_EQ(row(a), "indexed|100.0|NULL");
  EXPECT_TRUE(pending().empty());
}

}  // namespace
}  // namespace tess::library
