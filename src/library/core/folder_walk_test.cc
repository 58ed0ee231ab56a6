#include "library/core/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"

namespace tess::library {
namespace {

namespace fs = std::filesystem;
using tess::testing::TempDir;
using tess::testing::write_file;

// A tree with every kind of entry the walk meets: files at three depths, a folder, links to
// a file, to a folder and to nothing, and a named pipe.
class FolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "a.txt", "a");
    write_file(dir_ / "sub" / "b.md", "b");
    write_file(dir_ / "sub" / "deeper" / "c.txt", "c");
    fs::create_symlink(dir_ / "a.txt", dir_ / "link_to_file");
    fs::create_directory_symlink(dir_ / "sub", dir_ / "link_to_folder");
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  }
  TempDir dir_;
};

// The type of each entry is its own: a link is a link whatever it points to.
TEST_F(FolderTree, ListedTypesAreTheEntriesOwn) {
  const std::map<std::string, fs::file_type> want = {
      {"a.txt", fs::file_type::regular},        {"sub", fs::file_type::directory},
      {"link_to_file", fs::file_type::symlink}, {"link_to_folder", fs::file_type::symlink},
      {"dangling", fs::file_type::symlink},     {"pipe", fs::file_type::unknown},
  };
  std::map<std::string, fs::file_type> got;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
    std::error_code ec;
    got[entry.path().filename().string()] = listed_type(entry, ec);
    EXPECT_FALSE(ec) << entry.path();
  }
  EXPECT_EQ(got, want);
  // An entry whose type the listing did not give is looked up.
  std::error_code ec;
  EXPECT_EQ(listed_type(fs::directory_entry(dir_ / "sub" / "b.md"), ec), fs::file_type::regular);
  EXPECT_EQ(listed_type(fs::directory_entry(dir_ / "link_to_folder"), ec), fs::file_type::symlink);
}

// Every regular file at every depth, links neither followed nor reported, ignored folders
// reported and not entered.
TEST_F(FolderTree, TheWalkFindsTheFilesBelowWithoutFollowingLinks) {
  std::vector<std::string> files;
  std::vector<std::string> skipped;
  WalkSteps steps;
  steps.file = [&](const fs::path& file) {
    files.push_back(fs::relative(file, dir_.path()).string());
  };
  steps.skipped_folder = [&](const fs::path& folder, const std::string& rule) {
    skipped.push_back(fs::relative(folder, dir_.path()).string() + " by " + rule);
  };
  walk_folder(dir_.path(), {}, steps);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "sub/b.md", "sub/deeper/c.txt"}));
  EXPECT_TRUE(skipped.empty());

  files.clear();
  const std::vector<IgnoreRule> rules = parse_ignore_rules("deeper");
  walk_folder(dir_.path(), rules, steps);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "sub/b.md"}));
  EXPECT_EQ(skipped, (std::vector<std::string>{"sub/deeper by deeper"}));
}

}  // namespace
}  // namespace tess::library
