/*
 * Runs extract_tar_gz on archives made in memory and looks at what reaches the disk. Small
 * builders describe entries, make_tar_gz packs them in the given order, and the ExtractTest
 * fixture supplies a temporary folder whose "out" is the target. Entry order matters, since links
 * are judged against what was unpacked before them. Refusals are told apart by error code.
 */
#include "wrap/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tess::archive {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kBudget = 1 << 20;

// The defaults describe a regular file; a hard link keeps that type and is marked by `hardlink`
// alone.
struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content;   // file content
  std::string link;      // symbolic link target
  std::string hardlink;  // hard link target
  mode_t mode = 0644;
};

Entry file(std::string name, std::string content = "x", mode_t mode = 0644) {
  Entry e;
  e.name = std::move(name);
  e.content = std::move(content);
  e.mode = mode;
  return e;
}
Entry folder(std::string name) {
  Entry e;
  e.name = std::move(name);
  e.type = AE_IFDIR;
  e.mode = 0755;
  return e;
}
Entry symlink(std::string name, std::string target) {
  Entry e;
  e.name = std::move(name);
  e.type = AE_IFLNK;
  e.link = std::move(target);
  return e;
}
Entry hardlink(std::string name, std::string target) {
  Entry e;
  e.name = std::move(name);
  e.hardlink = std::move(target);
  return e;
}
Entry special(std::string name, mode_t type) {
  Entry e;
  e.name = std::move(name);
  e.type = type;
  return e;
}

// A tar.gz written by libarchive itself, so that entries tar would refuse to make can be
// tried.
std::string make_tar_gz(const std::vector<Entry>& entries) {
  // Fixed room for the whole archive, as libarchive does not grow this buffer; it is well above
  // the largest content used here, kBudget + 1 bytes.
  std::vector<char> buffer(4 << 20);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const Entry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    archive_write_header(a, entry);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  // `used` is final only after the close has flushed the gzip stream. The explicit length matters
  // because the bytes may contain zeros.
  return std::string(buffer.data(), used);
}

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // path.
    std::string pattern = (fs::temp_directory_path() / "tess-archive-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Unpacks the entries into an empty "out".
  Status extract_afresh(const std::vector<Entry>& entries) {
    // Leftovers would change the outcome: existing files are not overwritten, and links on the
    // disk are followed when later targets are checked.
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    return extract_tar_gz(make_tar_gz(entries), dir_ / "out", "top", kBudget);
  }
  fs::path dir_;
};

TEST_F(ExtractTest, UnpacksFilesFoldersAndInnerLinks) {
  // Mode 06755 is 0755 plus both set-id bits, which extraction masks off. The link is resolved
  // from top/data: ".." leads to top, then bin/tool stays below it.
  const std::string bytes = make_tar_gz({
      folder("top/"),
      file("top/bin/tool", "#!/bin/sh\n", 06755),
      file("top/data/a.txt", "a"),
      symlink("top/data/link", "../bin/tool"),
  });
  Status status = extract_tar_gz(bytes, dir_ / "out", "top", kBudget);
  ASSERT_TRUE(status.ok()) << status.error().message();
  std::ifstream in(dir_ / "out" / "top" / "data" / "a.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "a");
  EXPECT_EQ(fs::read_symlink(dir_ / "out" / "top" / "data" / "link"), "../bin/tool");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "out" / "top" / "bin" / "tool").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(st.st_mode & (S_ISUID | S_ISGID));  // set-id bits never come along
}

TEST_F(ExtractTest, RefusesEntriesThatLeaveTheTree) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
  };
  const std::vector<Case> cases = {
      {"absolute name", {file("/tmp/tess-evil")}},
      {"dot-dot step", {file("top/../evil")}},
      {"other top folder", {file("other/file")}},
      {"link out of the tree", {symlink("top/l", "../../etc")}},
      {"absolute link", {symlink("top/l", "/etc/passwd")}},
      {"link to the top's parent", {symlink("top/l", "..")}},
      {"hard link", {file("top/a"), hardlink("top/h", "top/a")}},
      {"device", {special("top/dev", AE_IFCHR)}},
      {"fifo", {special("top/fifo", AE_IFIFO)}},
      {"write through a link", {symlink("top/l", "."), file("top/l/f")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status = extract_afresh(c.entries);
    ASSERT_FALSE(status.ok());
    // In the last case the link to "." stays inside and the name "top/l/f" is plain, so
    // check_entry accepts both; the disk writer then refuses to go through the link, which gives
    // "archive_write".
    EXPECT_TRUE(status.error().code() == "archive_unsafe" ||
                status.error().code() == "archive_write")
        << status.error().message();
  }
  EXPECT_FALSE(fs::exists("/tmp/tess-evil"));
  EXPECT_FALSE(fs::exists(dir_ / "evil"));
}

TEST_F(ExtractTest, FollowsTheLinksAlreadyUnpacked) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    bool inside;
  };
  // In the chain that leaves, M's target looks like top/d1/outside when read as text, but L leads
  // back to top, so the next ".." would step out. In the loop, a and b are both accepted, because
  // b is not there yet when either is checked; c then circles between them until the hop limit
  // refuses it.
  const std::vector<Case> cases = {
      {"a chain that stays", {symlink("top/d/L", ".."), symlink("top/M", "d/L/bin")}, true},
      {"a link to a link",
       {file("top/lib/a.so.1"), symlink("top/lib/a.so", "a.so.1"),
        symlink("top/bin/a", "../lib/a.so")},
       true},
      {"a chain that leaves",
       {symlink("top/d1/d2/L", "../.."), symlink("top/M", "d1/d2/L/../../outside")},
       false},
      {"through a link to the top", {symlink("top/d/L", ".."), symlink("top/M", "d/L/..")}, false},
      // The name M passes through is made a link only after M.
      {"dot-dot past a name not there yet",
       {symlink("top/M", "d/x/../../outside"), symlink("top/d/x", "..")},
       false},
      {"a loop", {symlink("top/a", "b"), symlink("top/b", "a"), symlink("top/c", "a/x")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status = extract_afresh(c.entries);
    if (c.inside) {
      EXPECT_TRUE(status.ok()) << status.error().message();
      continue;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code(), "archive_unsafe") << status.error().message();
    // Other refusals share the code "archive_unsafe", so the message shows that the link check
    // made this one.
    EXPECT_NE(status.error().message().find("is a link that leaves the tree"), std::string::npos)
        << status.error().message();
  }
}

TEST_F(ExtractTest, StopsAtTheBudget) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
  };
  // The two halves use up the budget exactly, which leaves 0 for the single byte of top/c. The
  // declared size is compared before the header is written, so the refused entry leaves no file.
  const std::vector<Case> cases = {
      {"one file past it", {file("top/big", std::string(kBudget + 1, 'x'))}},
      {"files that add up past it",
       {file("top/a", std::string(kBudget / 2, 'x')), file("top/b", std::string(kBudget / 2, 'x')),
        file("top/c", "x")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status = extract_afresh(c.entries);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code(), "archive_too_large") << status.error().message();
    // The entry past the budget was not started.
    EXPECT_FALSE(fs::exists(dir_ / "out" / c.entries.back().name));
  }
  // A size equal to the budget passes; only more than what remains is refused.
  Status exact = extract_afresh({file("top/a", std::string(kBudget, 'x'))});
  EXPECT_TRUE(exact.ok()) << exact.error().message();
}

TEST_F(ExtractTest, RefusesWhatIsNoArchive) {
  EXPECT_EQ(extract_tar_gz("not gzip", dir_ / "out", "top", kBudget).error().code(),
            "archive_invalid");
  // An archive without entries reaches its end at once and is refused by the entry count.
  EXPECT_EQ(extract_tar_gz(make_tar_gz({}), dir_ / "out", "top", kBudget).error().code(),
            "archive_invalid");
}

}  // namespace
}  // namespace tess::archive
