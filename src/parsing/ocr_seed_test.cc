#include "parsing/ocr_seed.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/ids.h"
#include "platform/testing/fake_shell.h"

namespace tess::parsing {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A resource folder with an "ocr" folder and a data root, both fresh per test.
class OcrSeedTest : public ::testing::Test {
 protected:
  OcrSeedTest() : base_(fs::temp_directory_path() / ("tess-ocr-seed-" + random_uuid_simple())) {
    for (const char* name : kSeededOcrFiles) write_text(resources() / "ocr" / name, name);
  }
  ~OcrSeedTest() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path resources() const { return base_ / "resources"; }
  fs::path root() const { return base_ / "Tessaloom"; }
  fs::path seeded(const char* name) const { return root() / "ocr" / name; }

  fs::path base_;
};

TEST_F(OcrSeedTest, CopiesOnlyWhatIsMissingAndNeverReplaces) {
  platform::testing::FakeShell shell(resources());
  Result<int> first = seed_ocr_models(shell, root());
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(*first, 3);
  EXPECT_EQ(read_text(seeded("rec_model.onnx")), "rec_model.onnx");

  EXPECT_EQ(*seed_ocr_models(shell, root()), 0);

  fs::remove(seeded("dict.txt"));
  write_text(seeded("det_model.onnx"), "the user's own model");
  EXPECT_EQ(*seed_ocr_models(shell, root()), 1);
  EXPECT_EQ(read_text(seeded("dict.txt")), "dict.txt");
  EXPECT_EQ(read_text(seeded("det_model.onnx")), "the user's own model");
  // No temporary copy stays behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root() / "ocr")) ++entries;
  EXPECT_EQ(entries, 3u);
}

TEST_F(OcrSeedTest, SkipsFilesTheInstallationLacks) {
  fs::remove(resources() / "ocr" / "rec_model.onnx");
  platform::testing::FakeShell shell(resources());
  EXPECT_EQ(*seed_ocr_models(shell, root()), 2);
  EXPECT_FALSE(fs::exists(seeded("rec_model.onnx")));
}

TEST_F(OcrSeedTest, ReportsEachFailureWithItsStep) {
  {
    platform::testing::FakeShell no_resources;
    Result<int> r = seed_ocr_models(no_resources, root());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "resolve resource dir failed: no resource folder is known");
  }
  platform::testing::FakeShell shell(resources());
  write_text(root() / "ocr", "a file where the folder should be");
  Result<int> blocked = seed_ocr_models(shell, root());
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().message().starts_with("create ocr dir failed: "))
      << blocked.error().message();
}

TEST_F(OcrSeedTest, AFailedCopyLeavesNoFileUnderTheModelName) {
  // A source that exists but cannot be read through: the copy fails half-way.
  fs::remove(resources() / "ocr" / "rec_model.onnx");
  fs::create_directories(resources() / "ocr" / "rec_model.onnx");
  platform::testing::FakeShell shell(resources());
  Result<int> r = seed_ocr_models(shell, root());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "copy rec_model.onnx failed: Is a directory");
  EXPECT_TRUE(fs::exists(seeded("det_model.onnx")));  // copied before the failure: kept
  EXPECT_FALSE(fs::exists(seeded("rec_model.onnx")));
  EXPECT_FALSE(fs::exists(root() / "ocr" / ".rec_model.onnx.seeding"));
  EXPECT_FALSE(fs::exists(seeded("dict.txt")));
}

}  // namespace
}  // namespace tess::parsing
