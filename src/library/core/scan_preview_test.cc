/*
 * Builds small folder trees on disk, runs scan_kb_folder over them and compares each tally of the
 * report. Several tests also run collect_mount_files on the same tree, because the preview is only
 * useful if the mount then takes the files it promised. Trees are made under a TempDir, so no test
 * depends on another's files. The last test checks is_image_path alone, without touching the disk.
 */
#include "library/core/scan_preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "library/core/folder_walk.h"
#include "library/core/ignore_rules.h"

namespace tess::library {
namespace {

namespace fs = std::filesystem;
using tess::testing::TempDir;
using tess::testing::write_file;
using ::testing::UnorderedElementsAre;

// Keyed by extension, so that a comparison does not depend on the order of equal counts, which the
// scan leaves undefined.
std::map<std::string, int64_t> ext_counts(const ScanPreview& p) {
  std::map<std::string, int64_t> out;
  for (const ExtCount& e : p.unsupported_exts) out[e.ext] = e.count;
  return out;
}

// Cuts off the temporary root and sorts, so that expected lists can be written as literals
// whatever order the walk found the files in. The relative path is computed from the text alone,
// without resolving links on disk.
std::vector<std::string> relative_names(const std::vector<fs::path>& files, const fs::path& root) {
  std::vector<std::string> out;
  for (const fs::path& f : files) out.push_back(f.lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The tree a user typically mounts: a document, build leftovers and lock files.
class ScanTree : public ::testing::Test {
 protected:
  // Writes seven files. Under the default rules only a.md survives: the two in node_modules are
  // never visited, and the other four each meet a rule of their own.
  void SetUp() override {
    root_ = tmp_.path() / "notes";
    write_file(root_ / "a.md", "# a");
    write_file(root_ / "notes.log", "log");
    // The extension is a supported one, so only the rule for lock files keeps this out; with no
    // rules it counts as indexable.
    write_file(root_ / "~$draft.docx", "lock");
    write_file(root_ / ".DS_Store", "");
    write_file(root_ / "node_modules" / "x.js", "x");
    write_file(root_ / "node_modules" / "deep" / "y.js", "y");
    write_file(root_ / "src" / "app.min.js", "min");
  }
  TempDir tmp_;
  fs::path root_;
};

TEST_F(ScanTree, DefaultRulesCountEveryVisitedFileOnce) {
  const ScanPreview p = scan_kb_folder(root_, DEFAULT_IGNORE_RULES, false);
  EXPECT_EQ(p.root, root_.string());
  EXPECT_EQ(p.total_files, 5);  // node_modules is not entered
  EXPECT_EQ(p.indexable, 1);
  // notes.log, ~$draft.docx, .DS_Store and app.min.js. The skipped folder node_modules appears
  // among the rule samples but is not added here.
  EXPECT_EQ(p.ignored, 4);
  // Stays 0 although .log is unsupported: a file that a rule ignored is not counted a second time
  // for its extension, so 1 indexable + 4 ignored + 0 unsupported gives the 5 visited.
  EXPECT_EQ(p.unsupported, 0);
  EXPECT_EQ(p.will_index, 1);
  // Every rule ignored exactly one entry (node_modules as a skipped folder), so all five
  // appear, in an order the equal counts leave open.
  EXPECT_THAT(p.ignored_samples,
              UnorderedElementsAre("node_modules", "*.log", "~$*", "*.DS_Store", "*.min.js"));
  EXPECT_TRUE(p.unsupported_exts.empty());
}

TEST_F(ScanTree, MountTakesOnlyTheIndexableFiles) {
  EXPECT_EQ(relative_names(collect_mount_files(root_, DEFAULT_IGNORE_RULES), root_),
            std::vector<std::string>{"a.md"});
  // With no rules every supported file is taken, inside node_modules too.
  EXPECT_EQ(relative_names(collect_mount_files(root_, " , ,"), root_),
            (std::vector<std::string>{"a.md", "node_modules/deep/y.js", "node_modules/x.js",
                                      "src/app.min.js", "~$draft.docx"}));
}

// An empty list, a list of blanks and commas, and a list of bare stars must all act as no rules.
// If a blank item or a lone star matched everything, a stray comma would empty the whole mount.
TEST_F(ScanTree, RuleListsThatIgnoreNothing) {
  for (const char* rules : {"", " , ,,", "*,**"}) {
    SCOPED_TRACE(rules);
    const ScanPreview p = scan_kb_folder(root_, rules, false);
    // All seven files of the fixture, since node_modules is now entered too.
    EXPECT_EQ(p.total_files, 7);
    EXPECT_EQ(p.ignored, 0);
    EXPECT_EQ(p.indexable, 5);  // .md, .docx and three .js
    EXPECT_EQ(p.unsupported, 2);
    // .DS_Store is reported as having no extension, because its only dot is the leading one.
    EXPECT_EQ(ext_counts(p), (std::map<std::string, int64_t>{{".log", 1}, {"(no extension)", 1}}));
    EXPECT_TRUE(p.ignored_samples.empty());
  }
}

// Rules are matched against folders above the mounted one as well: "dist" is the parent of the
// mounted "site", yet it ignores everything inside. The files are still visited, including the one
// in guide, so they show up as ignored and not as a silent zero.
TEST_F(ScanTree, ParentFolderNamedLikeARuleIgnoresEverything) {
  const fs::path mounted = tmp_.path() / "dist" / "site";
  write_file(mounted / "index.md", "x");
  write_file(mounted / "guide" / "start.txt", "x");
  const ScanPreview p = scan_kb_folder(mounted, DEFAULT_IGNORE_RULES, false);
  EXPECT_EQ(p.total_files, 2);
  EXPECT_EQ(p.ignored, 2);
  EXPECT_EQ(p.indexable, 0);
  // One rule accounts for both files, so it is listed once.
  EXPECT_EQ(p.ignored_samples, std::vector<std::string>{"dist"});
  EXPECT_TRUE(collect_mount_files(mounted, DEFAULT_IGNORE_RULES).empty());
}

TEST_F(ScanTree, StarRulesMatchByTheirForm) {
  // "*cache*" contains, "draft-*" prefix, "*.bak" suffix; "**" and "*" match nothing.
  write_file(root_ / "__pycache__" / "m.py", "x");
  write_file(root_ / "draft-notes.md", "x");
  write_file(root_ / "old.md.bak", "x");
  write_file(root_ / "keep.md", "x");
  const ScanPreview p = scan_kb_folder(root_, "*cache*,draft-*,*.bak,**,*", false);
  EXPECT_THAT(p.ignored_samples, UnorderedElementsAre("*cache*", "draft-*", "*.bak"));
  EXPECT_EQ(p.ignored, 2);  // __pycache__ is a skipped folder, not an ignored file
  // Eleven files exist, seven from the fixture and four from here; m.py lies in the skipped
  // __pycache__, which leaves ten.
  EXPECT_EQ(p.total_files, 10);
}

// Nine files, none of them ignored: three indexable and six unsupported. Running the same tree
// with OCR off and on shows which numbers depend on that switch.
TEST(ScanPreview, ExtensionsImagesAndOcr) {
  TempDir tmp;
  const fs::path root = tmp.path() / "docs";
  // This file and the next two all fall under "(no extension)": no dot, nothing after the dot, and
  // only a leading dot.
  write_file(root / "README", "x");
  write_file(root / "trailing.", "x");
  write_file(root / ".profile", "x");  // a leading dot alone is no extension
  write_file(root / "table.CSV", "x");
  write_file(root / "photo.JPG", "x");
  write_file(root / "scan.tiff", "x");
  // Extensions are compared without regard to case, so this and b.xyz make one entry, ".xyz" with
  // a count of 2.
  write_file(root / "a.XYZ", "x");
  write_file(root / "b.xyz", "x");
  write_file(root / "c.bin", "x");

  for (bool ocr : {false, true}) {
    SCOPED_TRACE(ocr);
    const ScanPreview p = scan_kb_folder(root, DEFAULT_IGNORE_RULES, ocr);
    EXPECT_EQ(p.total_files, 9);
    EXPECT_EQ(p.indexable, 3);  // the CSV and both images, OCR or not
    EXPECT_EQ(p.images, 2);
    EXPECT_EQ(p.will_index, 3);
    // The only number here that changes with OCR. The two images are reported as blocked when it
    // is off, yet they stay in will_index.
    EXPECT_EQ(p.ocr_blocked, ocr ? 0 : 2);
    EXPECT_EQ(p.unsupported, 6);
    EXPECT_EQ(ext_counts(p),
              (std::map<std::string, int64_t>{{"(no extension)", 3}, {".xyz", 2}, {".bin", 1}}));
    // Stops the test before the indexed reads below could run past the end.
    ASSERT_EQ(p.unsupported_exts.size(), 3u);
    EXPECT_EQ(p.unsupported_exts[0].ext, "(no extension)");  // most frequent first
    EXPECT_EQ(p.unsupported_exts[1].ext, ".xyz");
  }
}

TEST(ScanPreview, ReportsAtMostFiveRulesAndEightExtensions) {
  TempDir tmp;
  const fs::path root = tmp.path() / "many";
  std::string rules;
  for (int i = 0; i < 7; ++i) {
    // Rule r<i> ignores i + 1 files, so the five largest tallies are r6 .. r2.
    rules += "r" + std::to_string(i) + "*,";
    for (int j = 0; j <= i; ++j) {
      write_file(root / ("r" + std::to_string(i) + "_" + std::to_string(j) + ".md"), "x");
    }
  }
  // Extension .e<i> gets i + 1 files, from 1 for .e0 up to 10 for .e9. The names start with "f",
  // so none of the r rules touches them.
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j <= i; ++j) {
      write_file(root / ("f" + std::to_string(j) + ".e" + std::to_string(i)), "x");
    }
  }
  const ScanPreview p = scan_kb_folder(root, rules, false);
  // The tallies are 7, 6, 5, 4 and 3, all different, so the exact order can be compared here.
  EXPECT_EQ(p.ignored_samples, (std::vector<std::string>{"r6*", "r5*", "r4*", "r3*", "r2*"}));
  ASSERT_EQ(p.unsupported_exts.size(), 8u);
  EXPECT_EQ(p.unsupported_exts[0].ext, ".e9");
  EXPECT_EQ(p.unsupported_exts[0].count, 10);
  // The eighth and last entry has 3 files; .e1 and .e0 are cut.
  EXPECT_EQ(p.unsupported_exts[7].ext, ".e2");
}

// Covers a link to a folder, a link to a file and a link to nothing. Following the first two would
// pull files from outside the mounted folder into the count.
TEST(ScanPreview, SymbolicLinksAreNeitherCountedNorFollowed) {
  TempDir tmp;
  const fs::path outside = tmp.path() / "outside";
  write_file(outside / "secret.md", "x");
  write_file(outside / "more" / "deep.md", "x");
  const fs::path root = tmp.path() / "mounted";
  write_file(root / "real.md", "x");
  fs::create_directory_symlink(outside, root / "linked-dir");
  fs::create_symlink(outside / "secret.md", root / "linked.md");
  fs::create_symlink(root / "missing.md", root / "dangling.md");

  const ScanPreview p = scan_kb_folder(root, DEFAULT_IGNORE_RULES, false);
  EXPECT_EQ(p.total_files, 1);
  EXPECT_EQ(p.indexable, 1);
  EXPECT_EQ(relative_names(collect_mount_files(root, DEFAULT_IGNORE_RULES), root),
            std::vector<std::string>{"real.md"});
}

TEST(ScanPreview, UnreadableFolderIsSkipped) {
  // Permission bits do not stop root, so the folder would be readable and the count would be 2.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir tmp;
  const fs::path root = tmp.path() / "r";
  write_file(root / "ok.md", "x");
  write_file(root / "locked" / "hidden.md", "x");
  fs::permissions(root / "locked", fs::perms::none);
  const ScanPreview p = scan_kb_folder(root, DEFAULT_IGNORE_RULES, false);
  // Access is given back right after the scan, before any expectation, since a folder without
  // permissions could not be emptied and deleted afterwards.
  fs::permissions(root / "locked", fs::perms::owner_all);
  EXPECT_EQ(p.total_files, 1);
}

// The scan has no error result, so a folder that does not exist is reported as zeros.
TEST(ScanPreview, MissingFolderGivesAnEmptyReport) {
  TempDir tmp;
  const ScanPreview p = scan_kb_folder(tmp.path() / "nope", DEFAULT_IGNORE_RULES, false);
  EXPECT_EQ(p.total_files, 0);
  EXPECT_TRUE(p.ignored_samples.empty());
}

// Only the last extension decides, in any case: "a.png.md" is no image. A bare "png" or ".png" has
// no extension at all, and a name with an invalid UTF-8 byte must simply give false.
TEST(IsImagePath, ImageExtensions) {
  struct Case {
    const char* path;
    bool want;
  };
  const Case cases[] = {{"a.png", true}, {"a.JPG", true},  {"a.jpeg", true},    {"a.WebP", true},
                        {"a.tif", true}, {"a.TIFF", true}, {"a.bmp", true},     {"a.gif", false},
                        {"png", false},  {".png", false},  {"a.png.md", false}, {"a.\xff", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_image_path(c.path), c.want);
  }
}

}  // namespace
}  // namespace tess::library
