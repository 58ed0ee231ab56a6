// The module's side of module/ocr_module.h, over the image code of parsing/ocr.
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/escaped_exception.h"
#include "parsing/ocr/detection.h"
#include "parsing/ocr/geometry.h"
#include "parsing/ocr/image.h"
#include "parsing/ocr/module/ocr_module.h"
#include "parsing/ocr/rec_input.h"

namespace tess::parsing::ocr {
namespace {

// Valid only for an image filled in by `decode`, which puts a cv::Mat behind the void pointer; a
// default DecodedImage holds null here. The reference lasts as long as some copy of `pixels`.
const cv::Mat& mat_of(const DecodedImage& image) {
  return *static_cast<const cv::Mat*>(image.pixels.get());
}

// Runs `step` at the boundary: nothing thrown leaves the module, and OpenCV reports a failed
// allocation or a bad argument by an exception.
template <typename Step>
auto guarded(Step step) -> decltype(step()) {
  // Empty until `step` returns. When no exception text comes back, the emplace has run, so the
  // dereference below is valid. An error that `step` returns, rather than throws, passes through
  // unchanged.
  std::optional<decltype(step())> done;
  if (std::optional<std::string> what = escaped_exception([&] { done.emplace(step()); })) {
    return Error::text(*what);
  }
  return std::move(*done);
}

Result<DecodedImage> decode(std::string_view bytes, const std::function<bool()>& stop) {
  return guarded([&]() -> Result<DecodedImage> {
    TESS_ASSIGN_OR_RETURN(cv::Mat decoded, decode_image(bytes, stop));
    DecodedImage image;
    image.width = decoded.cols;
    image.height = decoded.rows;
    // The size is read above, before the move empties `decoded`. The shared_ptr keeps the deleter
    // for cv::Mat when it becomes a pointer to void, so a holder that knows nothing of OpenCV
    // still frees the pixels properly.
    image.pixels = std::make_shared<const cv::Mat>(std::move(decoded));
    return image;
  });
}

Result<DetInput> detection_input(const DecodedImage& image, const DetInputOptions& options) {
  return guarded([&] { return prepare_det_input(mat_of(image), options); });
}

Result<std::vector<TextRegion>> text_regions(const ProbabilityMap& map, const DetInput& input,
                                             const DecodedImage& image, const BoxOptions& boxes,
                                             const UnclipOptions& unclip) {
  return guarded([&]() -> Result<std::vector<TextRegion>> {
    // The cv::Mat below takes a bare pointer and cannot check its length, so the count must match
    // first: a 960 x 640 map needs 614400 values. Widening before the multiplication keeps it from
    // overflowing int.
    if (map.values.size() != static_cast<size_t>(map.width) * static_cast<size_t>(map.height)) {
      return Error::text("the probability map holds fewer values than its size");
    }
    // A view of the map, which extract_boxes only reads.
    const cv::Mat probability(map.height, map.width, CV_32FC1,
                              const_cast<float*>(map.values.data()));
    TESS_ASSIGN_OR_RETURN(const std::vector<Quad> found, extract_boxes(probability, boxes, unclip));
    std::vector<TextRegion> regions;
    for (const std::vector<cv::Point2f>& polygon :
         map_to_image(found, input.ratio_x, input.ratio_y, image.width, image.height)) {
      TextRegion& region = regions.emplace_back();
      region.reserve(polygon.size());
      for (const cv::Point2f& p : polygon) region.push_back({p.x, p.y});
    }
    return regions;
  });
}

Status line_inputs(const DecodedImage& image, const TextRegion& region, bool axis_aligned,
                   const RecInputOptions& options, const std::function<Status(RecInput&)>& each) {
  // `each` runs inside the guard too, so an exception from the caller's callback also comes back
  // as an error. The polygon is local to the call.
  return guarded([&] {
    std::vector<cv::Point2f> polygon;
    polygon.reserve(region.size());
    for (const ImagePoint& p : region) polygon.emplace_back(p.x, p.y);
    return for_each_rec_piece(crop_text_box(mat_of(image), polygon, axis_aligned), options, each);
  });
}

// The abi value is compiled into the module, so a caller built with another kAbi can tell the
// tables apart by comparing.
constexpr OcrModule kModule{
    .abi = OcrModule::kAbi,
    .decode = decode,
    .detection_input = detection_input,
    .text_regions = text_regions,
    .line_inputs = line_inputs,
};

}  // namespace
}  // namespace tess::parsing::ocr

// C linkage keeps the name unmangled for a lookup by string. The table has static storage: the
// caller frees nothing, and the pointer holds only while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const tess::parsing::ocr::OcrModule*
tess_ocr_module() {
  return &tess::parsing::ocr::kModule;
}
