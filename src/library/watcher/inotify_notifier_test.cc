/*
 * Exercises the real notifier end to end: a test changes files on disk, then reads the channel the
 * notifier sends to until the expected path turns up. SetUp creates the notifier and starts the
 * watch before the fixture's test bodies run, so changes made in a body meet a live watch. Reading
 * consumes messages, so the order of the expectations matters: a path skipped while looking for
 * another cannot be found later.
 */
#include "library/watcher/inotify_notifier.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/testing/temp_dir.h"

namespace tess::library {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Real inotify on a temporary folder.
class InotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to exist before watch(), which fails on a missing one.
    fs::create_directories(root());
    Result<std::unique_ptr<ChangeNotifier>> made = make_inotify_notifier(channel_);
    ASSERT_TRUE(made.ok()) << made.error().message();
    notifier_ = std::move(made).value();
    ASSERT_TRUE(notifier_->watch(root()).ok());
  }

  fs::path root() const { return dir_.path() / "watched"; }

  // Reads messages until one names `path`; false after the deadline.
  bool reported(const fs::path& path) {
    // One deadline covers the whole search; it does not start afresh with each message.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (true) {
      WatchChannel::Received got = channel_->receive_until(until);
      if (got.outcome != WatchChannel::Outcome::kMessage) return false;
      // Notifier errors and events naming other paths are read and discarded.
      if (const auto* change = std::get_if<ChangeEvent>(&*got.message)) {
        if (std::find(change->paths.begin(), change->paths.end(), path) != change->paths.end()) {
          return true;
        }
      }
    }
  }

  tess::testing::TempDir dir_;
  std::shared_ptr<WatchChannel> channel_ = std::make_shared<WatchChannel>(steady_watch_clock());
  std::unique_ptr<ChangeNotifier> notifier_;
};

TEST_F(InotifyTest, ReportsAFileWrittenInTheFolder) {
  const fs::path a = root() / "a.txt";
  tess::testing::write_file(a, "hello");
  EXPECT_TRUE(reported(a));
}

TEST_F(InotifyTest, WatchesFoldersThatExistedAndFoldersThatAppear) {
  fs::create_directories(root() / "old" / "deep");
  // Assigning notifier_ destroys the first notifier while the channel stays, so only the new one
  // can report what is written from here on.
  SetUp();  // a notifier that starts with the tree in place
  const fs::path deep = root() / "old" / "deep" / "d.md";
  tess::testing::write_file(deep, "x");
  EXPECT_TRUE(reported(deep));

  const fs::path fresh = root() / "new" / "sub" / "n.txt";
  tess::testing::write_file(fresh, "x");
  EXPECT_TRUE(reported(fresh));
  // The first file may have been found by walking the new folder; this one can only be reported if
  // the folder got a watch of its own.
  const fs::path later = root() / "new" / "sub" / "later.txt";
  tess::testing::write_file(later, "x");
  EXPECT_TRUE(reported(later));
}

TEST_F(InotifyTest, AFolderMovedInIsWatchedWithItsFiles) {
  const fs::path outside = dir_.path() / "outside";
  tess::testing::write_file(outside / "inner" / "m.txt", "x");
  // The file was written outside the watched folder and moves along with its parent, so its path
  // has to come from a walk of the moved tree.
  fs::rename(outside, root() / "moved");
  EXPECT_TRUE(reported(root() / "moved" / "inner" / "m.txt"));
  const fs::path after = root() / "moved" / "inner" / "after.txt";
  tess::testing::write_file(after, "x");
  EXPECT_TRUE(reported(after));
}

TEST_F(InotifyTest, DroppingTheNotifierEndsTheWatch) {
  notifier_.reset();  // returns at once: its reader wakes on the eventfd
  tess::testing::write_file(root() / "late.txt", "x");
  // The fixture still holds the channel, so a timeout means it is both open and empty.
  const WatchChannel::Received got =
      channel_->receive_until(std::chrono::steady_clock::now() + 50ms);
  EXPECT_EQ(got.outcome, WatchChannel::Outcome::kTimeout);
}

TEST(InotifyWatch, AMissingFolderFailsWithTheSystemMessage) {
  tess::testing::TempDir dir;
  auto channel = std::make_shared<WatchChannel>(steady_watch_clock());
  Result<std::unique_ptr<ChangeNotifier>> made = make_inotify_notifier(channel);
  ASSERT_TRUE(made.ok());
  const Status s = (*made)->watch(dir.path() / "missing");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace tess::library
