/*
 * Exercises starting, replacing and stopping a folder watcher against the fixture's shell, state
 * and database. Most cases pass the seams of fed(), so a watcher's presence shows as an entry in
 * the state's map and its end as a closed channel, with no waiting on real time. The flag in the
 * kbs row is read back with SQL, because a set-watch must leave flag and map in step, except where
 * no folder is mounted. The last case goes from a real file save through the settled batch to the
 * finished index run.
 */
#include "library/folder_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/json.h"
#include "library/testing/run_fixture.h"
#include "library/watcher/testing/fake_watch_clock.h"
#include "library/watcher/testing/fed_notifier.h"

namespace tess::library {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FolderWatchTest : public testing::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    fs::create_directories(folder());
  }
  // Both seams share the fixture's members, so after a start notifiers_.channel() reaches the
  // channel that start was given. The quiet period keeps its default.
  LibrarySeams fed() {
    LibrarySeams s;
    s.watch.notifier = notifiers_.factory();
    s.watch.clock = clock_;
    return s;
  }
  bool has_watcher(const std::string& kb = "kb_a") {
    auto watchers = state_->watchers.lock();
    return watchers->count(kb) > 0;
  }
  // Splices the path into the SQL text between single quotes, so the path must contain none
  // itself; nullopt becomes a bare NULL, which means no mounted folder.
  void mount_row(const std::optional<std::string>& path, int watching = 0) {
    exec("UPDATE kbs SET watching=" + std::to_string(watching) +
         ", mounted_path=" + (path ? "'" + *path + "'" : std::string("NULL")) + " WHERE id='kb_a'");
  }
  std::string watching() { return one("SELECT watching FROM kbs WHERE id='kb_a'"); }

  testing::FedNotifiers notifiers_;
  std::shared_ptr<testing::FakeWatchClock> clock_ = std::make_shared<testing::FakeWatchClock>();
};

TEST_F(FolderWatchTest, SetWatchFollowsTheMountedFolder) {
  struct Case {
    const char* what;
    std::optional<std::string> mounted;
    bool watch;
    std::string error;  // empty: success
    const char* watching;
    bool watcher;
  };
  const std::string gone = (dir() / "gone").string();
  // The order matters, since all cases share one state: "on" leaves a watcher running, the first
  // "off" removes it, and the second "off" finds none.
  const Case cases[] = {
      {"on without a folder", std::nullopt, true, "", "1", false},
      {"on", folder().string(), true, "", "1", true},
      {"off", folder().string(), false, "", "0", false},
      {"off without a watcher", folder().string(), false, "", "0", false},
      {"on after the folder went", gone, true, "watch path is not a directory: " + gone, "0",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag goes back to 0 before each case, so an expected "1" can only come from the command.
    mount_row(c.mounted);
    const Status s = kb_set_watch_with(shell_, *state_, "kb_a", c.watch, fed());
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.error);
    EXPECT_EQ(watching(), c.watching);
    EXPECT_EQ(has_watcher(), c.watcher);
  }
}

TEST_F(FolderWatchTest, SetWatchOfAnUnknownKnowledgeBaseFails) {
  const Status s = kb_set_watch_with(shell_, *state_, "kb_missing", true, fed());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "Query returned no rows");
  EXPECT_FALSE(has_watcher("kb_missing"));
}

TEST_F(FolderWatchTest, AFailedStartSetsWatchingBack) {
  mount_row(folder().string());
  // The folder exists, so the directory check passes and the failure comes from the watch itself.
  notifiers_.fail_watch("too many watches");
  const Status s = kb_set_watch_with(shell_, *state_, "kb_a", true, fed());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "watch failed: too many watches");
  EXPECT_EQ(watching(), "0");
  EXPECT_FALSE(has_watcher());
}

TEST_F(FolderWatchTest, AStartReplacesTheWatcherAndAStopEndsItAtOnce) {
  ASSERT_TRUE(start_folder_watch(shell_, *state_, "kb_a", folder().string(), "", fed()).ok());
  // Holding the channel lets the test ask whether it was closed after its watcher is gone.
  const std::shared_ptr<WatchChannel> first = notifiers_.channel();
  ASSERT_TRUE(start_folder_watch(shell_, *state_, "kb_a", folder().string(), "", fed()).ok());
  EXPECT_TRUE(first->closed());  // the old watch ended before the new one was stored
  const std::shared_ptr<WatchChannel> second = notifiers_.channel();
  EXPECT_FALSE(second->closed());
  // The fake clock never moves: the stop cannot be waiting for a quiet period to pass.
  stop_folder_watch(*state_, "kb_a");
  EXPECT_TRUE(second->closed());
  EXPECT_FALSE(has_watcher());
}

TEST_F(FolderWatchTest, AMissingFolderLeavesARunningWatcherAlone) {
  ASSERT_TRUE(start_folder_watch(shell_, *state_, "kb_a", folder().string(), "", fed()).ok());
  // The child "x" was never created, so this start is refused before it replaces anything, and the
  // channel seen below is still the first one.
  const Status s =
      start_folder_watch(shell_, *state_, "kb_a", (folder() / "x").string(), "", fed());
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(has_watcher());
  EXPECT_FALSE(notifiers_.channel()->closed());
}

TEST_F(FolderWatchTest, SetupStartsWatchersThroughTheShellsState) {
  const Status s =
      start_watched_kb(shell_, store::WatchedKb{"kb_a", folder().string(), "node_modules"});
  EXPECT_TRUE(s.ok()) << s.error().message();
  EXPECT_TRUE(has_watcher());
  // A shell with no registered state gives the starter nowhere to keep a watcher, so it must fail.
  platform::testing::FakeShell bare;
  EXPECT_FALSE(start_watched_kb(bare, store::WatchedKb{"kb_a", folder().string(), ""}).ok());
}

// Real inotify and the real clock with a short quiet period: a saved file is indexed by
// the watcher's own change task.
TEST_F(FolderWatchTest, AFileSavedInAWatchedFolderIsIndexed) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<fs::path>> batches;
  LibrarySeams seams;
  seams.watch.quiet_period = 50ms;
  // Runs on the watcher thread while the test thread waits, hence the mutex. The waiter tests the
  // vector itself, so a batch that arrives before the wait begins is not missed.
  seams.watch.observe_batch = [&](const std::vector<fs::path>& batch) {
    {
      std::lock_guard lock(mu);
      batches.push_back(batch);
    }
    cv.notify_all();
  };
  ASSERT_TRUE(
      start_folder_watch(shell_, *state_, "kb_a", folder().string(), "node_modules", seams).ok());
  const fs::path a = file("notes/a.txt", "Alpha text written while watched.");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::kWait, [&] { return !batches.empty(); }));
    EXPECT_EQ(batches[0], std::vector<fs::path>{a});
  }
  // The batch is observed before its change task starts, so the end of the run needs a wait of its
  // own.
  const std::optional<Json> done = wait_done();
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["indexed"], 1);
  EXPECT_EQ(row(a), "indexed|100.0|NULL");
}

}  // namespace
}  // namespace tess::library
