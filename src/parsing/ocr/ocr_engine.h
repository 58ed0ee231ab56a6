// The loaded OCR models: the detector, the CTC decoder of the dictionary and one
// recognition session per worker, shared by every call that uses the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "parsing/ocr/ctc_decoder.h"
#include "parsing/ocr/detection.h"
#include "parsing/ocr/module/ocr_module.h"
#include "parsing/ocr/ocr_options.h"
#include "parsing/ocr/recognition.h"

namespace tess::parsing::ocr {

struct ModelFiles {
  std::filesystem::path detection;
  std::filesystem::path recognition;
  std::filesystem::path dictionary;
  bool operator==(const ModelFiles&) const = default;
};

// The files of `ocr_dir`, or "OCR detection model (.onnx) missing", "OCR recognition
// model (.onnx) missing", "OCR dictionary (.txt) missing".
Result<ModelFiles> find_model_files(const std::filesystem::path& ocr_dir);

// An image of more pixels than this gives the detector's working memory (about 120 MB at
// the detection size) back as soon as its map is read: beside over 100 MB of its own pixels,
// keeping it for the next image would set the host's peak, while taking it again costs that
// image a fraction of a second of page faults.
inline constexpr uint64_t kDetectorKeepsMemoryPixels = 32'000'000;

class OcrEngine {
 public:
  // Loads libtess_ocr.so with the first engine; without it the error is "ocr_unavailable:
  // libtess_ocr.so could not be loaded: ...".
  static Result<std::shared_ptr<const OcrEngine>> load(const ModelFiles& files);

  // The probability map of a prepared detection input, the input's size.
  Result<ProbabilityMap> detect_map(const DetInput& input) const;

  // The same map as an image, for the tests and the benchmark; the program itself keeps
  // OpenCV in libtess_ocr.so, so this is defined here and built only where it is called.
  Result<cv::Mat> detect(const DetInput& input) const {
    TESS_ASSIGN_OR_RETURN(ProbabilityMap map, detect_map(input));
    return cv::Mat(map.height, map.width, CV_32FC1, map.values.data()).clone();
  }

  // The greedy CTC path of one prepared line or piece of a line with the session of `slot`,
  // and its step in the line's path, in the steps of its output.
  struct Piece {
    std::vector<CtcStep> path;
    int64_t classes = 0;
    size_t offset = 0;
  };
  Result<Piece> recognize_piece(int slot, const RecInput& input) const;

  // The text of one region of `image`, its pieces read with the session of `slot` and
  // their paths joined. Errors of the crop begin "OCR recognition preprocess failed: ".
  Result<std::string> read_line(int slot, const DecodedImage& image,
                                const TextRegion& region) const;

  // The recognised lines of an image, with `workers` recognition workers (1 to the number
  // of sessions), each on a thread of its own; worker w takes the lines w, w + workers, ...
  // The lines of a worker whose thread cannot be started are read on the calling thread.
  // `stop` is asked while the image is decoded and between the steps and lines after it
  // (empty: never); a true answer gives the image up with "extraction_stopped: ...". The
  // bytes are let go once decoded: an uncompressed file is as large as its pixels, and is
  // not held through the detection beside them.
  Result<std::string> read_image(std::string image_bytes, int workers,
                                 const std::function<bool()>& stop = {}) const;

  // The text regions of a decoded image, in its pixels and in reading order; the detection
  // input and the probability map are gone when it returns. Errors carry the step's prefix
  // ("OCR detection preprocess failed: ", "... inference ...", "... postprocess ...").
  Result<std::vector<TextRegion>> detect_regions(const DecodedImage& image) const;

  // Gives back the memory the sessions keep from one image for the next (the runtime's
  // arenas), through one small run of each session that ran since the last release. Error:
  // the wrapper's "run: ..." error of the first session that failed.
  Status release_memory() const;

  const OcrOptions& options() const { return options_; }

 private:
  OcrEngine(const OcrModule* images, std::unique_ptr<SessionSlot> detector, CtcDecoder decoder,
            std::vector<std::unique_ptr<SessionSlot>> recognizers)
      : images_(images),
        detector_(std::move(detector)),
        decoder_(std::move(decoder)),
        recognizers_(std::move(recognizers)) {}

  const OcrModule* images_;  // libtess_ocr.so: decoding, pre- and post-processing
  std::unique_ptr<SessionSlot> detector_;
  CtcDecoder decoder_;
  OcrOptions options_;
  std::vector<std::unique_ptr<SessionSlot>> recognizers_;
};

// The engine of these files: the one built before when it was built from the same files,
// else a new one, which then replaces it. A failed build keeps the engine there was.
Result<std::shared_ptr<const OcrEngine>> cached_engine(const ModelFiles& files);

}  // namespace tess::parsing::ocr
