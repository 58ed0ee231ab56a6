#include "store/own_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tess::store {
namespace {

namespace fs = std::filesystem;
using tess::testing::TempDir;
using tess::testing::write_file;

// One DataRootFiles judges a whole list, its folders looked up once: it must give every
// path the answer is_data_root_file gives it alone.
TEST(DataRootFiles, JudgesAListAsEachPathAlone) {
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  const fs::path outside = tmp.path() / "outside";
  write_file(root / "tessaloom.db", "db");
  write_file(root / "vault.key", "key");
  write_file(root / "ocr" / "det.onnx", "model");
  write_file(root / ".tessaloom-staging" / "part", "x");
  write_file(root / "notes.txt", "a note kept beside the data");
  write_file(root / "sub" / "notes.txt", "another");
  write_file(outside / "note.txt", "plain");
  fs::create_hard_link(root / "vault.key", outside / "key-copy.txt");
  fs::create_directory_symlink(root, tmp.path() / "link-to-root");

  struct Case {
    fs::path path;
    bool want;
  };
  const Case cases[] = {
      {root / "tessaloom.db", true},
      {root / "tessaloom.db-wal", true},  // not there yet: judged by its name
      {root / "ocr" / "det.onnx", true},
      {root / ".tessaloom-staging" / "part", true},
      {root / "notes.txt", false},
      {root / "sub" / "notes.txt", false},
      {outside / "note.txt", false},
      {outside / "key-copy.txt", true},  // a hard link of the vault key
      {tmp.path() / "link-to-root" / "vault.key", true},
      {tmp.path() / "link-to-root" / "notes.txt", false},
      {tmp.path() / "link-to-root" / "ocr" / "det.onnx", true},
      {outside / "missing.txt", false},
  };
  DataRootFiles shared(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(is_data_root_file(root, c.path), c.want);
    EXPECT_EQ(shared.holds(c.path), c.want);
    EXPECT_EQ(shared.own_part(c.path).has_value(), own_part(root, c.path).has_value());
  }
}

}  // namespace
}  // namespace tess::store
