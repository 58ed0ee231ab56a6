// OCR of rendered pages of the Debian manual (150 dpi PNG) beside the plain work: a user's
// own code that creates the ONNX Runtime environment, a detection session and one
// recognition session per worker with the runtime's default options (only the thread counts
// set, to ours), and runs them on the same inputs (prepared once, outside the timing), the
// workers taking every fourth line as ours do, each output read where it lies. Our side is
// the whole OCR of each page (decoding, scaling, box extraction, crops, CTC decoding), once
// as runs that follow each other ("ratio") and once as a run after an idle pause, whose
// sessions gave their memory back and take it (and its page faults) again
// ("after_idle_ratio"). The sides run in turns (each round in an order drawn at random); each
// row (1 and 4 workers) prints the medians of three rounds of 10 pages, their ratios (goal:
// at most 1.15) and the load average when the row ended. Pages are rendered by the build
// (target ocr_bench_pages); the models come from scripts/dev setup.
//
//   build/bench/tess_bench_ocr
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interleaved.h"
#include "parsing/ocr/detection.h"
#include "parsing/ocr/geometry.h"
#include "parsing/ocr/image.h"
#include "parsing/ocr/ocr_engine.h"
#include "parsing/ocr/recognition.h"
#include "plain_onnx.h"
#include "runtime/cpu_info.h"

namespace tess::parsing::ocr {
namespace {

namespace fs = std::filesystem;

constexpr size_t kPages = 10;
constexpr int kRepetitions = 3;

std::vector<std::string> read_pages() {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(TESS_OCR_PAGES_DIR) / "bench", ec)) {
    if (entry.path().extension() == ".png") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> pages;
  for (const fs::path& path : paths) {
    if (pages.size() == kPages) break;
    std::ifstream in(path, std::ios::binary);
    pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return pages;
}

const std::vector<std::string>& pages() {
  static const std::vector<std::string> kRead = read_pages();
  return kRead;
}

const Result<std::shared_ptr<const OcrEngine>>& engine() {
  static const Result<std::shared_ptr<const OcrEngine>> kEngine = [] {
    Result<ModelFiles> files = find_model_files(TESS_OCR_MODELS_DIR);
    if (!files.ok()) return Result<std::shared_ptr<const OcrEngine>>(files.error());
    return cached_engine(*files);
  }();
  return kEngine;
}

bool ready(benchmark::State& state) {
  if (!engine().ok()) {
    state.SkipWithError(("OCR models: " + engine().error().message()).c_str());
    return false;
  }
  if (pages().size() != kPages) {
    state.SkipWithError("the benchmark pages are not rendered (build ocr_bench_pages)");
    return false;
  }
  return true;
}

// What the sessions see for one page: the detection input and the input of every line, or of
// each piece of a line too long for one.
struct PreparedPage {
  DetInput detection;
  std::vector<RecInput> lines;
};

std::vector<PreparedPage> prepare_all(const OcrEngine& ocr) {
  std::vector<PreparedPage> prepared;
  for (const std::string& page : pages()) {
    PreparedPage p;
    const cv::Mat image = *decode_image(page);
    p.detection = *prepare_det_input(image, ocr.options().det_input);
    const cv::Mat map = *ocr.detect(p.detection);
    const std::vector<Quad> boxes = *extract_boxes(map, ocr.options().boxes, ocr.options().unclip);
    for (const auto& polygon :
         map_to_image(boxes, p.detection.ratio_x, p.detection.ratio_y, image.cols, image.rows)) {
      const Status pieces = for_each_rec_piece(crop_text_box(image, polygon, false),
                                               ocr.options().rec_input, [&](RecInput& piece) {
                                                 p.lines.push_back(std::move(piece));
                                                 return ok_status();
                                               });
      if (!pieces.ok()) std::abort();
    }
    prepared.push_back(std::move(p));
  }
  return prepared;
}

void die(const std::string& message) {
  std::fprintf(stderr, "ocr_bench: %s\n", message.c_str());
  std::exit(1);
}

// The plain sessions of one row: a detector and one recognition session per worker.
class PlainOcr {
 public:
  explicit PlainOcr(int workers) {
    Result<ModelFiles> files = find_model_files(TESS_OCR_MODELS_DIR);
    if (!files.ok()) die(files.error().message());
    const int processors = static_cast<int>(std::max(1u, runtime::available_parallelism()));
    detector_ = std::make_unique<bench::PlainOnnxSession>(files->detection, processors);
    for (int w = 0; w < workers; ++w) {
      recognizers_.push_back(std::make_unique<bench::PlainOnnxSession>(
          files->recognition, std::max(1, processors / 4)));
    }
  }

  void run(const PreparedPage& page) {
    run_one(*detector_, page.detection.shape, page.detection.data);
    const size_t workers = recognizers_.size();
    std::vector<std::jthread> pool;
    for (size_t w = 0; w < workers; ++w) {
      pool.emplace_back([&, w] {
        for (size_t i = w; i < page.lines.size(); i += workers) {
          run_one(*recognizers_[w], page.lines[i].shape, page.lines[i].data);
        }
      });
    }
  }

 private:
  static void run_one(bench::PlainOnnxSession& session, const std::vector<int64_t>& shape,
                      const std::vector<float>& data) {
    const bench::PlainInput input{nullptr, shape, data.data(), data.size() * sizeof(float),
                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT};
    session.run(std::span(&input, 1));
  }

  std::unique_ptr<bench::PlainOnnxSession> detector_;
  std::vector<std::unique_ptr<bench::PlainOnnxSession>> recognizers_;
};

void BM_OcrPagesVersusPlainSessions(benchmark::State& state) {
  if (!ready(state)) return;
  const int workers = static_cast<int>(state.range(0));
  const OcrEngine& ocr = **engine();
  PlainOcr plain(workers);
  const std::vector<PreparedPage> prepared = prepare_all(ocr);
  const auto read_pages = [&] {
    for (const std::string& page : pages()) {
      Result<std::string> text = ocr.read_image(page, workers);
      if (!text.ok()) die(text.error().message());
      benchmark::DoNotOptimize(text->data());
    }
  };
  // The sessions are shared, so the run after an idle pause gives their memory back as it
  // starts, and the runs in a row always find it in place.
  const std::function<void()> sides[] = {
      read_pages,
      [&] {
        for (const PreparedPage& page : prepared) plain.run(page);
      },
      [&] {
        if (Status released = ocr.release_memory(); !released.ok()) {
          die(released.error().message());
        }
        read_pages();
      },
  };
  std::vector<bench::SideTimes> times;
  for (auto _ : state) {
    // One page each untimed: the first runs of a session plan its memory.
    (void)ocr.read_image(pages().front(), workers);
    plain.run(prepared.front());
    times = bench::interleaved_medians(kRepetitions, sides);
  }
  state.counters["workers"] = workers;
  state.counters["pages"] = static_cast<double>(kPages);
  bench::report_pair(state, times[0], times[1]);
  state.counters["after_idle_ratio"] = times[2].wall_s / times[1].wall_s;
}

BENCHMARK(BM_OcrPagesVersusPlainSessions)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace tess::parsing::ocr
