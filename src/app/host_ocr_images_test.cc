// Hostile images through the built tessaloom-host: a JPEG that repeats a scan thousands of
// times is refused in seconds and a cancel given while it is decoded ends the run at once,
// and no image inside the pixel budget takes the host's memory past its bound.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/testing/host_session.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "parsing/ocr/testing/image_files.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
using namespace parsing::ocr::testing;
using testing::HostSession;
using Clock = std::chrono::steady_clock;

const char* const kHostPath = TESS_BINARY_DIR "/src/app/tessaloom-host";
const fs::path kResources = TESS_BINARY_DIR "/src/app/ocr";

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The peak resident memory of the process (VmHWM), in bytes; 0 when it cannot be read.
uint64_t peak_memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

class HostOcrImages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kResources / "rec_model.onnx")) {
      GTEST_SKIP() << "no OCR models in " << kResources.string() << " (scripts/dev setup)";
    }
  }

  HostSession start() {
    return HostSession(kHostPath, {"HOME=" + home_.path().string(),
                                   "XDG_CONFIG_HOME=" + (home_.path() / "config").string()});
  }

  // Mounts the folder into a new knowledge base; the run starts at once.
  void mount(HostSession& host, const fs::path& folder) {
    EXPECT_EQ(host.ok("1", "settings_set", {{"key", "embed_provider"}, {"value", "hash"}}),
              nullptr);
    const std::string kb_id = host.ok("2", "kb_create", {{"name", "Scans"}}).value("id", "");
    host.ok("3", "kb_mount", {{"id", kb_id}, {"path", folder.string()}, {"watch", false}});
  }

  // Mounts a folder holding scans.jpg, a grey 4000 x 4000 progressive JPEG whose last scan
  // comes 20,000 times over; true once the run has started on it.
  bool index_many_scans(HostSession& host) {
    const fs::path folder = home_.path() / "Pictures" / "scans";
    write_bytes(folder / "scans.jpg",
                with_repeated_last_scan(progressive_jpeg(4'000, 4'000, 1), 20'000));
    mount(host, folder);
    const Json started = host.event("index:progress", [](const Json& p) {
      return p.value("name", "") == "scans.jpg" && p.value("status", "") == "indexing";
    });
    return !started.is_null();
  }

  tess::testing::TempDir home_;
};

TEST_F(HostOcrImages, AJpegOfThousandsOfScansFailsInSeconds) {
  HostSession host = start();
  ASSERT_TRUE(index_many_scans(host));
  const auto started = Clock::now();
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null()) << "the run did not end";
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(done["failed"], 1) << done.dump();
  ASSERT_EQ(done["errors"].size(), 1u) << done.dump();
  EXPECT_EQ(done["errors"][0],
            "scans.jpg: OCR image decode failed: the JPEG file has more than 300 scans, the most "
            "OCR reads")
      << done.dump();
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

// The cancel goes in while the image is being read, and the run ends without waiting for
// the decode to run its course; the image is not counted as failed.
TEST_F(HostOcrImages, ACancelReachesIntoTheDecodeOfAnImage) {
  HostSession host = start();
  ASSERT_TRUE(index_many_scans(host));
  const auto cancelled = Clock::now();
  EXPECT_EQ(host.ok("4", "index_cancel", Json::object())["state"], "cancelling");
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null()) << "the run did not end";
  EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(10));
  EXPECT_EQ(done["failed"], 0) << done.dump();
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

// 10000 x 10000 JPEG files of CMYK samples, within the pixel budget, their data ending
// early: the progressive one (800 MB of coefficients) is refused from its header, the
// baseline one decodes a band at a time, and a progressive grey one of 7000 x 7000, at the
// decoder's bound, decodes too; the host's peak memory stays within its bound.
TEST_F(HostOcrImages, ImagesWithinThePixelBudgetStayWithinTheMemoryBound) {
  const fs::path folder = home_.path() / "Pictures" / "large";
  std::string cmyk(64 * 64 * 4, '\0');
  for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<char>(i % 251);
  write_bytes(folder / "progressive.jpg",
              jpeg_with_size(progressive_jpeg(64, 64, 4), 10'000, 10'000));
  write_bytes(folder / "baseline.jpg", jpeg_with_size(cmyk_jpeg(64, 64, cmyk), 10'000, 10'000));
  write_bytes(folder / "grey.jpg", jpeg_with_size(progressive_jpeg(64, 64, 1), 7'000, 7'000));
  HostSession host = start();
  mount(host, folder);
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null()) << "the run did not end";
  EXPECT_NE(done.dump().find("progressive.jpg: OCR image decode failed: the progressive JPEG "
                             "file needs 800 MB to decode"),
            std::string::npos)
      << done.dump();
  EXPECT_EQ(done.dump().find("baseline.jpg: OCR image decode failed"), std::string::npos)
      << done.dump();
  EXPECT_EQ(done.dump().find("grey.jpg: OCR image decode failed"), std::string::npos)
      << done.dump();
  const uint64_t peak = peak_memory(host.pid());
  ASSERT_GT(peak, 0u);
  // The decode itself takes at most about 400 MB; the rest is the models and their run
  // beside the 300 MB image (about 690 MiB in all, against 1.2 GB and more before).
  EXPECT_LT(peak, uint64_t{750} << 20) << "peak " << (peak >> 20) << " MiB";
  std::cout << "host peak memory: " << (peak >> 20) << " MiB\n";
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace tess::app
