/*
 * Runs seed_ocr_models on real files in a temporary tree, with a fake shell that supplies the
 * resource folder. The fixture writes shipped files whose text is their own name, so a test can
 * tell a seeded copy from a file put there by hand. Tests then remove, replace or block files on
 * either side, seed, and check the count or error message along with what is left on disk. The
 * expected results lean on the order of kSeededOcrFiles, since seeding stops at its first failure.
 */
#include "parsing/ocr_seed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "base/ids.h"
#include "platform/testing/fake_shell.h"

namespace tess::parsing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a text
// mismatch.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the parent folders first and replaces earlier content. The temporary stream closes at the
// end of its statement, so the text is in the file on return.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A resource folder with an "ocr" folder and a data root, both fresh per test.
class OcrSeedTest : public ::testing::Test {
 protected:
  // The data root is left uncreated here, so the first seeding has to make it.
  OcrSeedTest() : base_(fs::temp_directory_path() / ("tess-ocr-seed-" + random_uuid_simple())) {
    for (const char* name : kSeededOcrFiles) write_text(resources() / "ocr" / name, name);
  }
  ~OcrSeedTest() override {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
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
  // The iterator also lists dot files, so a leftover ".dict.txt.seeding" would make the count 4.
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
  // mkdir then fails with EEXIST and the directory check turns that into an error.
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
  // The list runs det_model, rec_model, dict: the first is placed, the second fails and the third
  // is never reached.
  EXPECT_TRUE(fs::exists(seeded("det_model.onnx")));  // copied before the failure: kept
  EXPECT_FALSE(fs::exists(seeded("rec_model.onnx")));
  EXPECT_FALSE(fs::exists(root() / "ocr" / ".rec_model.onnx.seeding"));
  EXPECT_FALSE(fs::exists(seeded("dict.txt")));
}

// A shipped file that is a FIFO fails the seeding at once instead of holding up the start;
// one in the data root counts as present and is left alone.
TEST_F(OcrSeedTest, AFifoNeverBlocksTheStart) {
  platform::testing::FakeShell shell(resources());
  for (const char* name : kSeededOcrFiles) {
    SCOPED_TRACE(name);
    fs::remove_all(root());
    const fs::path source = resources() / "ocr" / name;
    fs::remove(source);
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    // Seeding runs on its own thread so that a blocked open becomes a timeout here.
    std::future<Result<int>> seeding =
        std::async(std::launch::async, [&] { return seed_ocr_models(shell, root()); });
    const bool answered = seeding.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!answered) {
      // Let the blocked open see a writer come and go, so the test ends.
      const int fd = ::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    // Collected before the assertions, which leave the test early on failure.
    const Result<int> r = seeding.get();
    ASSERT_TRUE(answered) << "seeding waited on the FIFO";
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              std::string("copy ") + name + " failed: Not a regular file (FIFO)");
    EXPECT_FALSE(fs::exists(root() / "ocr" / ("." + std::string(name) + ".seeding")));
    // A regular file goes back in place, or the next round would fail on this FIFO before reaching
    // its own.
    fs::remove(source);
    write_text(source, name);
  }
  fs::remove_all(root());
  fs::create_directories(root() / "ocr");
  ASSERT_EQ(::mkfifo(seeded("dict.txt").c_str(), 0600), 0);
  // The destination check looks only at file status and never opens the FIFO, so the other two are
  // copied.
  EXPECT_EQ(*seed_ocr_models(shell, root()), 2);
}

}  // namespace
}  // namespace tess::parsing
