// OCR of 20 rendered pages of the Debian manual (150 dpi PNG), with one recognition worker
// and with four, beside the bare detection and recognition sessions run on the same inputs
// (prepared once, outside the timing). Our time over the bare time (overhead_ratio) is what
// decoding, scaling, box extraction, crops and CTC decoding add. Pages are rendered by the build
// (target ocr_bench_pages); the models come from scripts/dev setup.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "parsing/ocr/detection.h"
#include "parsing/ocr/geometry.h"
#include "parsing/ocr/image.h"
#include "parsing/ocr/ocr_engine.h"
#include "parsing/ocr/recognition.h"
#include "runtime/cpu_info.h"

namespace tess::parsing::ocr {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> read_pages() {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(TESS_OCR_PAGES_DIR) / "bench", ec)) {
    if (entry.path().extension() == ".png") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> pages;
  for (const fs::path& path : paths) {
    std::ifstream in(path, std::ios::binary);
    pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return pages;
}

const std::vector<std::string>& pages() {
  static const std::vector<std::string> kPages = read_pages();
  return kPages;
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
  if (pages().size() != 20) {
    state.SkipWithError("the 20 benchmark pages are not rendered (build ocr_bench_pages)");
    return false;
  }
  return true;
}

// What the sessions see for one page: the detection input and every line's input.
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
      p.lines.push_back(
          *prepare_rec_input(crop_text_box(image, polygon, false), ocr.options().rec_input));
    }
    prepared.push_back(std::move(p));
  }
  return prepared;
}

// The bare sessions of one run: a detector and one recognition session per worker, loaded
// with the engine's settings.
struct BareSessions {
  onnx::Session detector;
  std::vector<std::unique_ptr<SessionSlot>> recognizers;

  void run(const PreparedPage& page) {
    const onnx::Input det{detector.input_names().front(), page.detection.shape,
                          std::span<const float>(page.detection.data)};
    benchmark::DoNotOptimize(detector.run(std::span(&det, 1)));
    const size_t workers = recognizers.size();
    std::vector<std::jthread> pool;
    for (size_t w = 0; w < workers; ++w) {
      pool.emplace_back([&, w] {
        onnx::Session& session = recognizers[w]->session;
        for (size_t i = w; i < page.lines.size(); i += workers) {
          const onnx::Input rec{session.input_names().front(), page.lines[i].shape,
                                std::span<const float>(page.lines[i].data)};
          benchmark::DoNotOptimize(session.run(std::span(&rec, 1)));
        }
      });
    }
  }
};

Result<BareSessions> load_bare(int workers) {
  TESS_ASSIGN_OR_RETURN(const ModelFiles files, find_model_files(TESS_OCR_MODELS_DIR));
  onnx::SessionOptions det_options;
  det_options.intra_threads = std::max(1u, runtime::available_parallelism());
  TESS_ASSIGN_OR_RETURN(onnx::Session detector,
                        onnx::Session::from_file(files.detection, det_options));
  TESS_ASSIGN_OR_RETURN(auto recognizers, load_recognition_pool(files.recognition, workers));
  return BareSessions{std::move(detector), std::move(recognizers)};
}

// Page by page, our whole OCR of the page and then the bare sessions on its inputs, so
// both meet the same load of the machine; the counters sum each side over the 20 pages.
void BM_OcrPagesBesideBareSessions(benchmark::State& state) {
  if (!ready(state)) return;
  const int workers = static_cast<int>(state.range(0));
  Result<BareSessions> bare = load_bare(workers);
  if (!bare.ok()) {
    state.SkipWithError(bare.error().message().c_str());
    return;
  }
  const std::vector<PreparedPage> prepared = prepare_all(**engine());
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, sessions{};
  for (auto _ : state) {
    for (size_t p = 0; p < pages().size(); ++p) {
      const Clock::time_point start = Clock::now();
      Result<std::string> text = (*engine())->read_image(pages()[p], workers);
      const Clock::time_point middle = Clock::now();
      if (!text.ok()) {
        state.SkipWithError(text.error().message().c_str());
        return;
      }
      bare->run(prepared[p]);
      sessions += Clock::now() - middle;
      ours += middle - start;
    }
  }
  const double ours_s = std::chrono::duration<double>(ours).count();
  const double bare_s = std::chrono::duration<double>(sessions).count();
  const double pages_done = static_cast<double>(state.iterations() * pages().size());
  state.counters["ocr_pages_per_s"] = pages_done / ours_s;
  state.counters["ocr_s"] = ours_s;
  state.counters["bare_sessions_s"] = bare_s;
  state.counters["overhead_ratio"] = ours_s / bare_s;
}

BENCHMARK(BM_OcrPagesBesideBareSessions)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace tess::parsing::ocr
