#include "parsing/ocr/ocr_engine.h"

#include <exception>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/diag.h"
#include "base/shared_library.h"
#include "base/unicode_space.h"
#include "parsing/ocr/model_files.h"
#include "parsing/ocr/run_ocr.h"
#include "parsing/zip_parts.h"
#include "runtime/cpu_info.h"
#include "runtime/idle_call.h"
#include "wrap/onnx/onnx.h"

namespace tess::parsing::ocr {
namespace {

// The detector runs on a 32 x 32 image, the smallest input it takes, and gives the map of
// that size.
Status release_detector_memory(SessionSlot& detector) {
  return release_slot_memory(detector, {1, 3, 32, 32}, {1, 1, 32, 32});
}

constexpr std::string_view kNoText = "OCR succeeded but no text was detected";

Error prefixed(std::string_view prefix, const Error& error) {
  return Error::text(std::string(prefix) + error.message());
}

// A failure of the runtime wrapper, whose step code the prefix already says.
Error runtime_failure(std::string_view prefix, const Error& error) {
  return Error::text(std::string(prefix) + runtime_detail(error));
}

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

Result<std::unique_ptr<SessionSlot>> load_detector(const std::filesystem::path& model) {
  onnx::SessionOptions options;
  options.intra_threads = std::max(1u, runtime::available_parallelism());
  // Spinning and the arena last as long as the work: the threads stop spinning when a run
  // returns, and release_memory gives the arena back.
  options.allow_spinning = true;
  options.cpu_mem_arena = true;
  Result<std::string> bytes = read_model_file(model);
  if (!bytes.ok()) return prefixed("OCR detection model load failed: ", bytes.error());
  Result<onnx::Session> session =
      onnx::Session::from_bytes(std::as_bytes(std::span(*bytes)), options);
  if (!session.ok()) return runtime_failure("OCR detection model load failed: ", session.error());
  if (session->input_names().empty() || session->output_names().empty()) {
    return Error::text("OCR detection model load failed: the model has no input or no output");
  }
  return std::make_unique<SessionSlot>(std::move(session).value());
}

using LineTexts = std::vector<std::pair<size_t, std::string>>;

// Loaded with the first engine and kept for the process.
Result<const OcrModule*> load_image_module() {
  static const Result<const OcrModule*> loaded =
      load_module_table<OcrModule>("libtess_ocr.so", "tess_ocr_module", "ocr_unavailable");
  return loaded;
}

}  // namespace

Result<ModelFiles> find_model_files(const std::filesystem::path& ocr_dir) {
  std::optional<std::filesystem::path> detection = find_model_file(ocr_dir, kDetectionModelNames);
  if (!detection) return Error::text("OCR detection model (.onnx) missing");
  std::optional<std::filesystem::path> recognition =
      find_model_file(ocr_dir, kRecognitionModelNames);
  if (!recognition) return Error::text("OCR recognition model (.onnx) missing");
  std::optional<std::filesystem::path> dictionary = find_model_file(ocr_dir, kDictionaryNames);
  if (!dictionary) return Error::text("OCR dictionary (.txt) missing");
  return ModelFiles{std::move(*detection), std::move(*recognition), std::move(*dictionary)};
}

Result<std::shared_ptr<const OcrEngine>> OcrEngine::load(const ModelFiles& files) {
  // The detector runs on the same runtime environment as the recognition sessions, so a
  // failed environment is reported as such before anything is loaded.
  TESS_TRY(onnx::ensure_environment());
  TESS_ASSIGN_OR_RETURN(const OcrModule* images, load_image_module());
  TESS_ASSIGN_OR_RETURN(std::unique_ptr<SessionSlot> detector, load_detector(files.detection));
  Result<CtcDecoder> decoder = CtcDecoder::from_file(files.dictionary, "[UNK]", 0);
  if (!decoder.ok()) return prefixed("OCR dictionary load failed: ", decoder.error());
  TESS_ASSIGN_OR_RETURN(std::vector<std::unique_ptr<SessionSlot>> recognizers,
                        load_recognition_pool(files.recognition, kRecognitionWorkers));
  return std::shared_ptr<const OcrEngine>(new OcrEngine(
      images, std::move(detector), std::move(decoder).value(), std::move(recognizers)));
}

Result<ProbabilityMap> OcrEngine::detect_map(const DetInput& input) const {
  const onnx::Input value{detector_->session.input_names().front(), input.shape,
                          std::span<const float>(input.data)};
  const int64_t height = input.shape[2];
  const int64_t width = input.shape[3];
  ProbabilityMap probability;
  // The map is read where the runtime wrote it, and copied once.
  const auto take = [&](std::span<const onnx::FloatTensorView> outputs) -> Status {
    if (outputs.empty()) return Error::text("the detection model gave no output");
    const onnx::FloatTensorView& map = outputs.front();
    const std::vector<int64_t> shape(map.shape.begin(), map.shape.end());
    if (shape.size() != 4 || shape[2] != height || shape[3] != width ||
        map.data.size() != static_cast<size_t>(height * width)) {
      return Error::text("the probability map has the shape " + shape_text(shape) +
                         ", not [1, 1, " + std::to_string(height) + ", " + std::to_string(width) +
                         "]");
    }
    probability.width = static_cast<int>(width);
    probability.height = static_cast<int>(height);
    probability.values.assign(map.data.begin(), map.data.end());
    return ok_status();
  };
  std::lock_guard lock(detector_->mutex);
  detector_->used = true;
  const Status ran = detector_->session.run_in_place(std::span(&value, 1), take);
  if (!ran.ok()) {
    const Error& error = ran.error();
    // The wrapper's run errors carry its step code; ours above are plain sentences.
    return Error::text(error.code() == "run" ? runtime_detail(error) : error.message());
  }
  return probability;
}

Result<OcrEngine::Piece> OcrEngine::recognize_piece(int slot, const RecInput& input) const {
  const int64_t count =
      std::accumulate(input.shape.begin(), input.shape.end(), int64_t{1}, std::multiplies<>());
  if (input.shape.size() != 4 || count < 0 || static_cast<size_t>(count) != input.data.size()) {
    return Error::text("OCR tensor view failed: " + std::to_string(input.data.size()) +
                       " floats do not fill the shape " + shape_text(input.shape));
  }
  SessionSlot& recognizer = *recognizers_.at(static_cast<size_t>(slot));
  if (recognizer.session.input_names().empty()) {
    return Error::text("OCR ort input build failed: the recognition model has no input");
  }
  const onnx::Input value{recognizer.session.input_names().front(), input.shape,
                          std::span<const float>(input.data)};
  // The scores (time steps x classes, megabytes a line) are reduced to their path where the
  // runtime wrote them; the failures of this step come back marked by their prefix.
  Piece piece;
  const auto decode = [&](std::span<const onnx::FloatTensorView> outputs) -> Status {
    if (outputs.empty()) {
      return Error::text("OCR recognition output extract failed: the model gave no output");
    }
    const onnx::FloatTensorView& scores = outputs.front();
    recognizer.last_input = input.shape;
    recognizer.last_output.assign(scores.shape.begin(), scores.shape.end());
    if (scores.shape.size() != 3) {
      return Error::text("OCR recognition output shape unexpected: " +
                         shape_text(recognizer.last_output));
    }
    const int64_t batch = scores.shape[0];
    const int64_t steps = scores.shape[1];
    const int64_t classes = scores.shape[2];
    const size_t row =
        static_cast<size_t>(std::max<int64_t>(steps, 0) * std::max<int64_t>(classes, 0));
    for (int64_t b = 0; b < batch; ++b) {
      if (row * static_cast<size_t>(b + 1) > scores.data.size()) {
        return Error::text("OCR CTC decode failed: the output holds fewer scores than its shape");
      }
      Result<std::vector<CtcStep>> path = decoder_.best_path(
          scores.data.subspan(row * static_cast<size_t>(b), row), steps, classes);
      if (!path.ok()) return prefixed("OCR CTC decode failed: ", path.error());
      piece.path.insert(piece.path.end(), path->begin(), path->end());
    }
    piece.classes = classes;
    // The model's steps cover the tensor's columns evenly.
    const int64_t width = input.shape[3];
    if (width > 0 && steps > 0) {
      piece.offset = static_cast<size_t>(int64_t{input.offset} * steps / width);
    }
    return ok_status();
  };
  std::lock_guard lock(recognizer.mutex);
  recognizer.used = true;
  const Status ran = recognizer.session.run_in_place(std::span(&value, 1), decode);
  if (!ran.ok()) {
    const Error& error = ran.error();
    if (error.code() == "run") {
      return runtime_failure("OCR recognition inference failed: ", error);
    }
    return error;
  }
  return piece;
}

Result<std::string> OcrEngine::read_line(int slot, const DecodedImage& image,
                                         const TextRegion& region) const {
  std::vector<CtcStep> path;
  int64_t classes = 0;
  std::optional<Error> failed;  // the recognition's own error, passed on unchanged
  const Status read =
      images_->line_inputs(image, region, options_.crop_axis_aligned, options_.rec_input,
                           [&](RecInput& input) -> Status {
                             Result<Piece> piece = recognize_piece(slot, input);
                             if (!piece.ok()) {
                               failed = piece.error();
                               return piece.error();
                             }
                             join_ctc_paths(path, piece->path, piece->offset, decoder_.blank());
                             classes = piece->classes;
                             return ok_status();
                           });
  if (failed) return *failed;
  if (!read.ok()) return prefixed("OCR recognition preprocess failed: ", read.error());
  return decoder_.decode_path(path, classes);
}

Result<std::vector<TextRegion>> OcrEngine::detect_regions(const DecodedImage& image) const {
  Result<DetInput> input = images_->detection_input(image, options_.det_input);
  if (!input.ok()) return prefixed("OCR detection preprocess failed: ", input.error());
  Result<ProbabilityMap> probability = detect_map(*input);
  // Beside a large image the detector's working memory is given back at once rather than
  // when the models are next idle, so that the image and the recognition that follows are
  // all the host holds.
  if (static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) >
      kDetectorKeepsMemoryPixels) {
    if (Status released = release_detector_memory(*detector_); !released.ok()) {
      diag("ocr", "giving back the detector's memory failed: " + released.error().message());
    }
  }
  if (!probability.ok()) return prefixed("OCR detection inference failed: ", probability.error());
  Result<std::vector<TextRegion>> found =
      images_->text_regions(*probability, *input, image, options_.boxes, options_.unclip);
  if (!found.ok()) return prefixed("OCR detection postprocess failed: ", found.error());
  return std::move(found).value();
}

Result<std::string> OcrEngine::read_image(std::string image_bytes, int workers,
                                          const std::function<bool()>& stop) const {
  const auto stopped = [&stop] { return stop && stop(); };
  Result<DecodedImage> decoded = images_->decode(image_bytes, stop);
  std::string().swap(image_bytes);
  if (stopped()) return parsing::extraction_stopped();
  if (!decoded.ok()) return prefixed("OCR image decode failed: ", decoded.error());
  const DecodedImage& image = *decoded;
  TESS_ASSIGN_OR_RETURN(const std::vector<TextRegion> regions, detect_regions(image));
  if (regions.empty()) return Error::coded("ocr_empty", kNoText);
  if (stopped()) return parsing::extraction_stopped();

  const int threads = std::clamp(workers, 1, static_cast<int>(recognizers_.size()));
  std::vector<Result<LineTexts>> results(static_cast<size_t>(threads), LineTexts{});
  const auto work = [&](int w) {
    Result<LineTexts>& result = results[static_cast<size_t>(w)];
    try {
      LineTexts texts;
      for (size_t i = static_cast<size_t>(w); i < regions.size(); i += threads) {
        if (stopped()) {
          result = parsing::extraction_stopped();
          return;
        }
        Result<std::string> text = read_line(w, image, regions[i]);
        if (!text.ok()) {
          result = std::move(text).error();
          return;
        }
        texts.emplace_back(i, std::move(text).value());
      }
      result = std::move(texts);
    } catch (const std::exception& e) {
      result = Error::text(std::string("OCR recognition worker failed: ") + e.what());
    }
  };
  {
    // A worker whose thread the system will not start (no threads or memory left) is done
    // on this thread while the others run: the image takes longer rather than failing.
    std::vector<int> here;
    std::vector<std::jthread> pool;
    for (int w = 0; w < threads; ++w) {
      try {
        pool.emplace_back(work, w);
      } catch (const std::system_error&) {
        here.push_back(w);
      }
    }
    for (int w : here) work(w);
  }

  std::vector<std::string> lines(regions.size());
  for (Result<LineTexts>& result : results) {
    if (!result.ok()) return std::move(result).error();
    for (auto& [index, text] : *result) lines[index] = std::move(text);
  }
  std::string joined;
  for (const std::string& line : lines) {
    if (!has_non_white_space(line)) continue;
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  if (joined.empty()) return Error::coded("ocr_empty", kNoText);
  return joined;
}

Status OcrEngine::release_memory() const {
  // Each recognition session runs its last line's shapes again.
  TESS_TRY(release_detector_memory(*detector_));
  for (const std::unique_ptr<SessionSlot>& recognizer : recognizers_) {
    TESS_TRY(release_slot_memory(*recognizer));
  }
  return ok_status();
}

namespace {

// The process keeps one engine; a call with other files replaces it, and calls still using
// the old one keep it alive until they end.
struct EngineCache {
  std::mutex mutex;
  ModelFiles files;
  std::shared_ptr<const OcrEngine> engine;
  // The engine's memory goes back once no image has been read for a while.
  runtime::IdleCall idle_release{runtime::kModelMemoryIdle, [] { release_ocr_memory(); }};
};

EngineCache& engine_cache() {
  static EngineCache cache;
  return cache;
}

}  // namespace

Result<std::shared_ptr<const OcrEngine>> cached_engine(const ModelFiles& files) {
  EngineCache& cache = engine_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.engine && cache.files == files) return cache.engine;
  TESS_ASSIGN_OR_RETURN(std::shared_ptr<const OcrEngine> engine, OcrEngine::load(files));
  cache.files = files;
  cache.engine = engine;
  return engine;
}

void release_ocr_memory() {
  std::shared_ptr<const OcrEngine> engine;
  {
    EngineCache& cache = engine_cache();
    std::lock_guard lock(cache.mutex);
    engine = cache.engine;
  }
  if (!engine) return;
  if (Status released = engine->release_memory(); !released.ok()) {
    diag("ocr", "giving back the OCR models' memory failed: " + released.error().message());
  }
}

void release_ocr_memory_when_idle(runtime::Runtime& runtime) {
  engine_cache().idle_release.schedule(runtime);
}

Result<std::string> run_ocr(std::string image_bytes, const std::filesystem::path& ocr_dir,
                            const std::function<bool()>& stop) {
  TESS_ASSIGN_OR_RETURN(const ModelFiles files, find_model_files(ocr_dir));
  TESS_ASSIGN_OR_RETURN(const std::shared_ptr<const OcrEngine> engine, cached_engine(files));
  // An image read while a release waits pushes it back: the models are at work again.
  engine_cache().idle_release.postpone();
  return engine->read_image(std::move(image_bytes), kRecognitionWorkers, stop);
}

}  // namespace tess::parsing::ocr
