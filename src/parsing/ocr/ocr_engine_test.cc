// The OCR engine on stand-in models that the build generates (testing/make_stand_in_models.py),
// so these run in every build: the detector finds each line of dark bars, the recogniser
// reads a line of n bars as n "|", and its strict variant fails on a line of five bars or
// more with the bar count in the runtime's message. That shows the error texts, the engine
// cache, how the lines are split among the workers, the order they are joined in and which
// worker's error wins.
#include "parsing/ocr/ocr_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>
#include <thread>

#include "parsing/ocr/run_ocr.h"
#include "parsing/ocr/testing/image_files.h"
#include "parsing/testing/sample_files.h"

namespace tess::parsing::ocr {
namespace {

namespace fs = std::filesystem;
using tess::testing::TempDir;
using tess::testing::write_file;

const fs::path kStandIn = TESS_OCR_STAND_IN_DIR;

std::string png(const cv::Mat& image) {
  std::vector<uchar> bytes;
  EXPECT_TRUE(cv::imencode(".png", image, bytes));
  return std::string(bytes.begin(), bytes.end());
}

// White, with one line per entry of `bars`: that many black squares of 20 pixels, 20 apart.
std::string bar_lines(const std::vector<int>& bars) {
  cv::Mat image(60 * static_cast<int>(bars.size()) + 60, 360, CV_8UC3, cv::Scalar::all(255));
  for (size_t line = 0; line < bars.size(); ++line) {
    for (int b = 0; b < bars[line]; ++b) {
      cv::rectangle(image, cv::Rect(40 + 40 * b, 40 + 60 * static_cast<int>(line), 20, 20),
                    cv::Scalar::all(0), cv::FILLED);
    }
  }
  return png(image);
}

// The stand-in files under the names OCR looks for; `recognition` picks the recogniser.
void link_stand_ins(const fs::path& dir, bool detection, bool dictionary,
                    const char* recognition = "rec_model.onnx") {
  if (detection) fs::create_symlink(kStandIn / "det_model.onnx", dir / "det_model.onnx");
  if (recognition) fs::create_symlink(kStandIn / recognition, dir / "rec_model.onnx");
  if (dictionary) fs::create_symlink(kStandIn / "dict.txt", dir / "dict.txt");
}

TEST(OcrEngine, ReadsEveryLineInDetectionOrderWithAnyNumberOfWorkers) {
  TempDir dir;
  link_stand_ins(dir.path(), true, true);
  const Result<ModelFiles> files = find_model_files(dir.path());
  ASSERT_TRUE(files.ok());
  const Result<std::shared_ptr<const OcrEngine>> engine = cached_engine(*files);
  ASSERT_TRUE(engine.ok()) << engine.error().message();
  // Five lines, so that worker 0 of four takes the first and the last.
  const std::string image = bar_lines({1, 4, 2, 3, 6});
  for (int workers = 1; workers <= 4; ++workers) {
    SCOPED_TRACE(workers);
    const Result<std::string> text = (*engine)->read_image(image, workers);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, "|\n||||\n||\n|||\n||||||");
  }
  EXPECT_EQ(*run_ocr(image, dir.path()), "|\n||||\n||\n|||\n||||||");
}

// The document's stop check goes with the image: a stop given while the image is decoded,
// or already given, ends the OCR as an extraction stopped, not as a failed decode.
TEST(OcrEngine, AStopEndsTheImageAsAStoppedExtraction) {
  TempDir dir;
  link_stand_ins(dir.path(), true, true);
  const std::string slow =
      testing::with_repeated_last_scan(testing::progressive_jpeg(2000, 2000, 1), 250);
  std::atomic<int> asked{0};
  const std::function<bool()> mid_decode = [&] { return asked.fetch_add(1) >= 500; };
  const std::function<bool()> at_once = [] { return true; };
  const std::string bars = bar_lines({1, 4});
  for (const auto* stop : {&mid_decode, &at_once}) {
    for (const std::string* image : {&slow, &bars}) {
      const Result<std::string> text = run_ocr(*image, dir.path(), *stop);
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error().message(),
                "extraction_stopped: the extraction was stopped before it finished");
    }
  }
  EXPECT_GT(asked.load(), 500);
  const Result<std::string> text = run_ocr(bars, dir.path(), [] { return false; });
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "|\n||||");
}

// Worker w of n takes the lines w, w + n, ... and stops at its first error; of the workers
// that failed, the first in worker order decides, whichever line came first on the page.
TEST(OcrEngine, FirstWorkerWithAnErrorDecides) {
  TempDir dir;
  link_stand_ins(dir.path(), true, true, "rec_five_bars.onnx");
  const Result<ModelFiles> files = find_model_files(dir.path());
  ASSERT_TRUE(files.ok());
  const Result<std::shared_ptr<const OcrEngine>> engine = cached_engine(*files);
  ASSERT_TRUE(engine.ok()) << engine.error().message();
  // Lines 2 (five bars) and 5 (six bars) fail; the message carries 2 + the bar count.
  const std::string image = bar_lines({1, 5, 2, 3, 6});
  const std::string second_line = "{1,160,7}";
  const std::string fifth_line = "{1,160,8}";
  struct Case {
    int workers;
    std::string want;
  };
  const Case cases[] = {
      {1, second_line},  // one worker meets line 2 first
      {2, fifth_line},   // worker 0 takes lines 1, 3 and 5; worker 1 lines 2 and 4
      {3, second_line},  // worker 0 takes lines 1 and 4 and has no error
      {4, fifth_line},   // worker 0 takes lines 1 and 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workers);
    const Result<std::string> text = (*engine)->read_image(image, c.workers);
    ASSERT_FALSE(text.ok()) << *text;
    EXPECT_TRUE(text.error().message().starts_with("OCR recognition inference failed: "))
        << text.error().message();
    EXPECT_NE(text.error().message().find(c.want), std::string::npos) << text.error().message();
  }
  EXPECT_EQ(*(*engine)->read_image(bar_lines({1, 4, 2}), 4), "|\n||||\n||");
}

// A line far wider than the recognition tensor at the line height (a row of bars about
// eleven times as wide as it is high) is read at its own scale in pieces, every bar once:
// squeezed into the tensor, the bars would run together.
TEST(OcrEngine, ALineWiderThanTheTensorIsReadInPieces) {
  TempDir dir;
  link_stand_ins(dir.path(), true, true);
  constexpr int kBars = 150;
  cv::Mat image(100, 40 * kBars + 40, CV_8UC3, cv::Scalar::all(255));
  for (int b = 0; b < kBars; ++b) {
    cv::rectangle(image, cv::Rect(40 + 40 * b, 40, 20, 20), cv::Scalar::all(0), cv::FILLED);
  }
  const Result<std::string> text = run_ocr(png(image), dir.path());
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, std::string(kBars, '|'));
}

// A worker whose thread cannot be started (a child process whose user may start no more
// threads, root's limit being left to a user without it) leaves its lines to the calling
// thread: the image reads the same, rather than failing with the system's error.
TEST(OcrEngine, LinesOfAWorkerWithoutAThreadAreReadOnTheCallingThread) {
  TempDir dir;
  link_stand_ins(dir.path(), true, true);
  const std::string image = bar_lines({1, 4, 2, 3, 6});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The engine, and its sessions' threads, are the child's own.
    const Result<ModelFiles> files = find_model_files(dir.path());
    const Result<std::shared_ptr<const OcrEngine>> engine =
        files.ok() ? OcrEngine::load(*files)
                   : Result<std::shared_ptr<const OcrEngine>>(files.error());
    if (!engine.ok()) ::_exit(4);
    // One image first, so that the image library's and the runtime's own thread pools are
    // started: only the recognition workers' threads are then refused.
    if (!(*engine)->read_image(image, 4).ok()) ::_exit(4);
    const rlimit none{0, 0};
    if ((::geteuid() == 0 && ::setuid(65534) != 0) || ::setrlimit(RLIMIT_NPROC, &none) != 0) {
      ::_exit(3);
    }
    try {
      std::thread([] {}).join();
      ::_exit(5);
    } catch (const std::system_error&) {
    }
    const Result<std::string> text = (*engine)->read_image(image, 4);
    ::_exit(text.ok() && *text == "|\n||||\n||\n|||\n||||||" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: wrong text or an error, 3: no limit set, 4: no engine, 5: a thread still started";
}

TEST(OcrErrors, EachFailureHasItsText) {
  const std::string page = png(cv::Mat(60, 200, CV_8UC3, cv::Scalar(255, 255, 255)));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> fill;
    std::string image;
    std::string want;  // the whole error, or its beginning when it ends in ": "
  };
  const auto stand_ins = [](const fs::path& d) { link_stand_ins(d, true, true); };
  const Case cases[] = {
      {"no files", [](const fs::path&) {}, page, "OCR detection model (.onnx) missing"},
      {"no recognition model", [](const fs::path& d) { link_stand_ins(d, true, true, nullptr); },
       page, "OCR recognition model (.onnx) missing"},
      {"no dictionary", [](const fs::path& d) { link_stand_ins(d, true, false); }, page,
       "OCR dictionary (.txt) missing"},
      {"corrupt detection model",
       [](const fs::path& d) {
         link_stand_ins(d, false, true);
         write_file(d / "det_model.onnx", "this is not an ONNX model");
       },
       page, "OCR detection model load failed: "},
      {"dictionary with a duplicate",
       [](const fs::path& d) {
         link_stand_ins(d, true, false);
         write_file(d / "dict.txt", "a\nb\nc\nb");
       },
       page, "OCR dictionary load failed: duplicate dictionary entry \"b\" on line 4"},
      {"corrupt recognition model",
       [](const fs::path& d) {
         link_stand_ins(d, true, true, nullptr);
         write_file(d / "rec_model.onnx", std::string(4096, '\x07'));
       },
       page, "OCR recognition model load failed: "},
      {"recognition model that is a folder",
       [](const fs::path& d) {
         link_stand_ins(d, true, true, nullptr);
         fs::create_directory(d / "rec_model.onnx");
       },
       page, "OCR recognition model load failed: "},
      {"undecodable bytes", stand_ins, "GIF89a but not really", "OCR image decode failed: "},
      {"an image over the pixel budget", stand_ins, testing::png_bomb(20000, 20000),
       "OCR image decode failed: the image is 20000 x 20000 pixels, more than the 100 "
       "megapixels OCR reads"},
      {"an image without text", stand_ins, page,
       "ocr_empty: OCR succeeded but no text was detected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.fill(dir.path());
    const Result<std::string> text = run_ocr(c.image, dir.path());
    ASSERT_FALSE(text.ok()) << *text;
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(text.error().message().starts_with(c.want)) << text.error().message();
      EXPECT_GT(text.error().message().size(), c.want.size());
    } else {
      EXPECT_EQ(text.error().message(), c.want);
    }
  }
}

// A model or dictionary that is a FIFO fails the call at once: nothing waits for a writer.
TEST(OcrErrors, AFifoForAModelFileFailsAtOnce) {
  struct Case {
    const char* fifo;
    std::string want;
  };
  const Case cases[] = {
      {"det_model.onnx", "OCR detection model load failed: "},
      {"rec_model.onnx", "OCR recognition model load failed: "},
      {"dict.txt", "OCR dictionary load failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo);
    TempDir dir;
    const std::string_view name = c.fifo;
    link_stand_ins(dir.path(), name != "det_model.onnx", name != "dict.txt",
                   name == "rec_model.onnx" ? nullptr : "rec_model.onnx");
    const fs::path fifo = dir / c.fifo;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::future<Result<std::string>> call =
        std::async(std::launch::async, [&] { return run_ocr(bar_lines({1}), dir.path()); });
    const bool answered = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!answered) {
      // Let the blocked open see a writer come and go, so the test ends.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    const Result<std::string> text = call.get();
    ASSERT_TRUE(answered) << "the call waited on the FIFO";
    ASSERT_FALSE(text.ok()) << *text;
    EXPECT_EQ(text.error().message(), c.want + fifo.string() + ": Not a regular file (FIFO)");
  }
}

TEST(OcrEngineCache, SameFilesShareOneEngineOtherFilesReplaceIt) {
  TempDir models;
  link_stand_ins(models.path(), true, true);
  const Result<ModelFiles> files = find_model_files(models.path());
  ASSERT_TRUE(files.ok());
  const Result<std::shared_ptr<const OcrEngine>> first = cached_engine(*files);
  ASSERT_TRUE(first.ok()) << first.error().message();
  const Result<std::shared_ptr<const OcrEngine>> again = cached_engine(*files);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(first->get(), again->get());
  std::weak_ptr<const OcrEngine> old = *first;

  // A failed build keeps the engine there was.
  TempDir broken;
  link_stand_ins(broken.path(), true, false);
  write_file(broken / "dict.txt", "");
  EXPECT_FALSE(run_ocr("x", broken.path()).ok());
  EXPECT_EQ(cached_engine(*files)->get(), first->get());

  TempDir other;
  link_stand_ins(other.path(), true, true);
  const Result<ModelFiles> other_files = find_model_files(other.path());
  ASSERT_TRUE(other_files.ok());
  const Result<std::shared_ptr<const OcrEngine>> replaced = cached_engine(*other_files);
  ASSERT_TRUE(replaced.ok());
  EXPECT_NE(replaced->get(), first->get());
  EXPECT_FALSE(old.expired());  // still held here
}

}  // namespace
}  // namespace tess::parsing::ocr
