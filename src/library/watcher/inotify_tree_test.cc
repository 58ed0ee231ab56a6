/*
 * Tests the tree with hand-made records and a fake in place of the inotify calls, while the
 * folders and files are real because the tree walks the disk itself. tree() starts the watch on
 * first use, so what a test creates before that is found by the first walk, and what it creates
 * later is known only through a record. The tests compare the paths take() returns and look in the
 * fake for the watches added, followed or removed. The root is added first and so has descriptor
 * 1, which some tests write as a literal.
 */
#include "library/watcher/inotify_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "base/testing/temp_dir.h"

namespace tess::library {
namespace {

namespace fs = std::filesystem;
using Kind = InotifyRecord::Kind;

// Hands out descriptors 1, 2, ...; the same folder keeps its descriptor, as inotify does
// for one inode. Folders in `refuse` fail with their error number.
class FakeOps final : public WatchOps {
 public:
  int add(const fs::path& folder, bool follow_link) override {
    // A refused folder uses up no number, so the descriptors of the others stay consecutive.
    if (auto it = refuse.find(folder); it != refuse.end()) return -it->second;
    if (follow_link) followed.insert(folder);
    // try_emplace leaves an existing entry alone, so adding a folder again returns its old number
    // and next does not move.
    auto [it, fresh] = wds.try_emplace(folder, next);
    if (fresh) ++next;
    return it->second;
  }
  // The entry stays in wds, so a test can still look up the descriptor after its removal.
  void remove(int wd) override { removed.insert(wd); }

  // at() throws for a folder that was never added, so the lookup itself checks that a watch was
  // asked for.
  int wd_of(const fs::path& folder) const { return wds.at(folder); }

  std::map<fs::path, int> wds;
  std::map<fs::path, int> refuse;
  std::set<fs::path> followed;
  std::set<int> removed;
  int next = 1;
};

class InotifyTreeTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "root"; }
  fs::path file(const std::string& relative) {
    tess::testing::write_file(root() / relative, "x");
    return root() / relative;
  }
  InotifyTree& tree() {
    // Refusals have to be set before this first call, since the walk happens here.
    if (!tree_) {
      tree_.emplace(ops_, root(), [this](std::string m) { reports_.push_back(std::move(m)); });
      const Status s = tree_->watch_root();
      EXPECT_TRUE(s.ok()) << s.error().message();
    }
    return *tree_;
  }
  std::vector<fs::path> take(std::vector<InotifyRecord> records) { return tree().take(records); }
  // Directory listing order is unspecified, so results that come from a walk are compared sorted.
  static std::vector<fs::path> sorted(std::vector<fs::path> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  tess::testing::TempDir dir_;
  FakeOps ops_;
  // Declared after ops_, to which the tree holds a reference, so the tree is destroyed first.
  std::optional<InotifyTree> tree_;
  std::vector<std::string> reports_;
};

TEST_F(InotifyTreeTest, WatchesEveryFolderButFollowsOnlyTheRoot) {
  file("a/b/one.txt");
  fs::create_directories(root() / "c");
  // Were the link followed, "link" and "link/b" would show up among the watched folders.
  fs::create_directory_symlink(root() / "a", root() / "link");
  tree();
  std::set<fs::path> watched;
  for (const auto& [folder, wd] : ops_.wds) watched.insert(folder);
  EXPECT_EQ(watched, (std::set<fs::path>{root(), root() / "a", root() / "a" / "b", root() / "c"}));
  EXPECT_EQ(ops_.followed, std::set<fs::path>{root()});
}

TEST_F(InotifyTreeTest, NamesTheEntriesOfTheRecordsOnce) {
  file("sub/x.md");
  tree();
  const int root_wd = ops_.wd_of(root());
  const int sub_wd = ops_.wd_of(root() / "sub");
  // Five records give three paths: the third repeats the first, the empty name stands for the
  // folder "sub" itself, and descriptor 99 is not in the map.
  EXPECT_EQ(take({{root_wd, Kind::kChange, "a.txt"},
                  {sub_wd, Kind::kChange, "x.md"},
                  {root_wd, Kind::kChange, "a.txt"},
                  {sub_wd, Kind::kChange, ""},
                  {99, Kind::kChange, "unknown-watch.txt"}}),
            (std::vector<fs::path>{root() / "a.txt", root() / "sub" / "x.md", root() / "sub"}));
}

TEST_F(InotifyTreeTest, AFolderThatAppearsIsWatchedAndItsFilesReported) {
  tree();
  file("new/deep/early.txt");  // written before any watch on the folder existed
  file("new/top.txt");
  // One record for "new" is enough: the walk finds "deep" and both files without records of their
  // own.
  const std::vector<fs::path> got = take({{1, Kind::kFolderAppeared, "new"}});
  EXPECT_EQ(sorted(got), sorted({root() / "new", root() / "new" / "deep" / "early.txt",
                                 root() / "new" / "top.txt"}));
  const int deep = ops_.wd_of(root() / "new" / "deep");
  EXPECT_EQ(take({{deep, Kind::kChange, "later.txt"}}),
            std::vector<fs::path>{root() / "new" / "deep" / "later.txt"});
}

TEST_F(InotifyTreeTest, AFolderThatLeftLosesItsWatchesAndTheirRecords) {
  file("away/inner/f.txt");
  tree();
  const int away = ops_.wd_of(root() / "away");
  const int inner = ops_.wd_of(root() / "away" / "inner");
  (void)take({{1, Kind::kFolderLeft, "away"}});
  // The record names only "away"; the watch on the nested folder has to go with it.
  EXPECT_EQ(ops_.removed, (std::set<int>{away, inner}));
  EXPECT_TRUE(take({{inner, Kind::kChange, "f.txt"}}).empty());
}

TEST_F(InotifyTreeTest, ADroppedWatchIsForgotten) {
  file("gone/f.txt");
  tree();
  const int gone = ops_.wd_of(root() / "gone");
  // Both records are in one batch: the first removes the map entry and yields no path, so the
  // second no longer resolves.
  EXPECT_TRUE(take({{gone, Kind::kWatchGone, ""}, {gone, Kind::kChange, "f.txt"}}).empty());
}

TEST_F(InotifyTreeTest, AnOverflowReportsEveryFileAndWatchesNewFolders) {
  const fs::path a = file("a.txt");
  tree();
  const fs::path b = file("quiet/b.txt");  // its records were lost
  ::testing::internal::CaptureStderr();
  const std::vector<fs::path> got = take({{-1, Kind::kOverflow, ""}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[watch] event queue overflowed; rescanning " + root().string() + "\n");
  // "a.txt" is reported although nothing happened to it, and the folder "quiet" is not, because a
  // rescan lists only files.
  EXPECT_EQ(sorted(got), sorted({a, b}));
  EXPECT_TRUE(ops_.wds.count(root() / "quiet"));
}

TEST_F(InotifyTreeTest, RunningOutOfWatchesIsReportedOncePerWalk) {
  fs::create_directories(root() / "p");
  fs::create_directories(root() / "q");
  fs::create_directories(root() / "r");
  // Two folders hit the watch limit but share one report, and the permission error on "r" is
  // passed over silently.
  ops_.refuse = {{root() / "p", ENOSPC}, {root() / "q", ENOSPC}, {root() / "r", EACCES}};
  tree();
  EXPECT_EQ(reports_.size(), 1u);
  ASSERT_FALSE(reports_.empty());
  // Either "p" or "q" may be listed first, so the check stops at the slash before the name.
  EXPECT_TRUE(reports_[0].starts_with("cannot watch " + root().string() + "/")) << reports_[0];
  EXPECT_TRUE(reports_[0].ends_with(": No space left on device")) << reports_[0];
}

TEST_F(InotifyTreeTest, ARootThatCannotBeWatchedFailsWithTheSystemMessage) {
  fs::create_directories(root());
  ops_.refuse = {{root(), EACCES}};
  // Built directly because tree() expects watch_root() to succeed.
  InotifyTree t(ops_, root(), [](std::string) {});
  const Status s = t.watch_root();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "Permission denied");
}

}  // namespace
}  // namespace tess::library
