// Hostile images through the built tessaloom-host: a JPEG that repeats a scan thousands of
// times is refused in seconds and a cancel given while it is decoded ends the run at once,
// and no image inside the pixel budget takes the host's memory past its bound.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/testing/host_session.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "parsing/ocr/testing/image_files.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
using namespace parsing::ocr::testing;
using testing::HostSession;

const char* const kHostPath = TESS_BINARY_DIR "/src/app/tessaloom-host";
const fs::path kResources = TESS_BINARY_DIR "/src/app/ocr";

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The processor time the process has used so far (user and system), which a busy machine
// does not stretch as it stretches the time on the clock.
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; the fields count from after it.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;
  long long user = 0, system = 0;
  fields >> user >> system;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((user + system) * 1000 / ticks);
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

  HostSession start() { return start_in(home_.path()); }

  HostSession start_in(const fs::path& home) {
    return HostSession(kHostPath,
                       {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string()});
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
  const auto started = cpu_time(host.pid());
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null()) << "the run did not end";
  EXPECT_LT(cpu_time(host.pid()) - started, std::chrono::seconds(20));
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
  const auto cancelled = cpu_time(host.pid());
  EXPECT_EQ(host.ok("4", "index_cancel", Json::object())["state"], "cancelling");
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null()) << "the run did not end";
  EXPECT_LT(cpu_time(host.pid()) - cancelled, std::chrono::seconds(10));
  EXPECT_EQ(done["failed"], 0) << done.dump();
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

// A page of the Debian manual at 150 dpi scaled to `size`, written as `ext` (a colour JPEG,
// or an uncompressed BMP as large as its pixels), so that its lines are detected and
// recognised; empty without the pages.
std::string large_page(cv::Size size, const char* ext) {
  const cv::Mat page = cv::imread(TESS_OCR_PAGES_DIR "/en-12.png", cv::IMREAD_COLOR);
  if (page.empty()) return {};
  cv::Mat large;
  cv::resize(page, large, size, 0, 0, cv::INTER_CUBIC);
  std::vector<uchar> bytes;
  cv::imencode(ext, large, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
  return std::string(bytes.begin(), bytes.end());
}

// Images within the pixel budget, each read by a host of its own so that its peak memory is
// its own: 10000 x 10000 files of CMYK samples, their data ending early, of which the
// progressive JPEG (800 MB of coefficients) is refused from its header while the baseline
// JPEG and the TIFF of deflated strips decode a band at a time; a progressive grey JPEG of
// 7000 x 7000, at the decoder's bound; and a page of text at 98 megapixels, whose lines the
// recognition sessions read beside the image, also as an uncompressed BMP of 66 megapixels,
// whose bytes are held beside its pixels until they are decoded, and one of 89 megapixels,
// which is refused for that. No host goes past the memory bound.
struct BudgetCase {
  const char* name;
  std::string (*bytes)();  // made by the case's own test, so each makes only its own
  const char* error;       // the start of the document's error, or null when it decodes
};

const BudgetCase kBudgetCases[] = {
    {"progressive.jpg", +[] { return jpeg_with_size(progressive_jpeg(64, 64, 4), 10'000, 10'000); },
     "progressive.jpg: OCR image decode failed: the progressive JPEG file needs 800 MB to "
     "decode"},
    {"baseline.jpg",
     +[] {
       std::string cmyk(64 * 64 * 4, '\0');
       for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<char>(i % 251);
       return jpeg_with_size(cmyk_jpeg(64, 64, cmyk), 10'000, 10'000);
     },
     nullptr},
    {"cmyk.tiff",
     +[] {
       parsing::ocr::testing::TiffPage tiff = tiff_page(10'000, 10'000, 5, 4);
       tiff.compression = 8;
       tiff.rows_per_strip = 16;
       tiff.strips.assign(10'000 / 16, deflated(std::string(size_t{10'000} * 16 * 4, '\x20')));
       return tiff_file({tiff});
     },
     nullptr},
    {"grey.jpg", +[] { return jpeg_with_size(progressive_jpeg(64, 64, 1), 7'000, 7'000); },
     nullptr},
    {"page.jpg", +[] { return large_page(cv::Size(8'308, 11'751), ".jpg"); }, nullptr},
    {"page.bmp", +[] { return large_page(cv::Size(6'800, 9'700), ".bmp"); }, nullptr},
    {"large.bmp", +[] { return large_page(cv::Size(7'900, 11'250), ".bmp"); },
     "large.bmp: OCR image decode failed: the image file and its pixels need 533 MB, more "
     "than the 400 MB OCR gives an image"},
};

// Each case is a test of its own, so that the cases run side by side and none waits for
// the others' hosts.
class HostOcrImagesWithinBudget : public HostOcrImages,
                                  public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(HostOcrImagesWithinBudget, StayWithinTheMemoryBound) {
  const BudgetCase& c = GetParam();
  const std::string bytes = c.bytes();
  if (bytes.empty()) GTEST_SKIP() << "no rendered pages in " TESS_OCR_PAGES_DIR;
  const fs::path folder = home_.path() / "Pictures" / "large";
  write_bytes(folder / c.name, bytes);
  HostSession host = start();
  mount(host, folder);
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null()) << "the run did not end";
  const std::string errors = done["errors"].dump();
  if (c.error) {
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
  } else {
    EXPECT_EQ(errors.find("OCR image decode failed"), std::string::npos) << errors;
  }
  if (std::string_view(c.name).starts_with("page.")) {
    EXPECT_EQ(done["indexed"], 1) << done.dump();
  }
  const uint64_t peak = peak_memory(host.pid());
  ASSERT_GT(peak, 0u);
  // The image (300 MB at most) and the decoder's 100 MB, or the image beside the models and
  // the working memory of one step: about 560 MiB at most (660 MiB and more while the
  // detector's memory stayed for the recognition).
  EXPECT_LT(peak, uint64_t{600'000'000}) << "peak " << (peak >> 20) << " MiB";
  std::cout << "host peak memory, " << c.name << ": " << (peak >> 20) << " MiB\n";
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Images, HostOcrImagesWithinBudget, ::testing::ValuesIn(kBudgetCases),
                         [](const ::testing::TestParamInfo<BudgetCase>& param_info) {
                           std::string name = param_info.param.name;
                           for (char& ch : name) {
                             if (ch == '.') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tess::app
