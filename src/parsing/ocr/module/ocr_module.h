// The boundary between the OCR engine and libtess_ocr.so, the module that holds the image work
// of OCR (OpenCV's core and imgproc with their TBB, LAPACK and BLAS; libpng, libjpeg, libwebp,
// libtiff; Clipper), so that they are loaded with the first image rather than at every start.
// The models' sessions stay with the program, on its one ONNX Runtime environment: only our
// own plain types cross, and each function returns a Result; nothing thrown crosses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "parsing/ocr/model_inputs.h"
#include "parsing/ocr/ocr_options.h"

namespace tess::parsing::ocr {

// A decoded image, upright, as 8-bit RGB. Its pixels are the module's: only its functions
// read them, and the last copy of `pixels` frees them.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::shared_ptr<const void> pixels;
};

// The detection model's output: one probability per pixel of the detection input, by rows.
struct ProbabilityMap {
  int width = 0;
  int height = 0;
  std::vector<float> values;
};

struct ImagePoint {
  float x = 0;
  float y = 0;
};

// One region of text in the image's pixels, closed by repeating its first corner.
using TextRegion = std::vector<ImagePoint>;

struct OcrModule {
  static constexpr std::uint32_t kAbi = 3;  // one more at every change of this table
  std::uint32_t abi;
  // The image the bytes hold, in any format decode_image reads (image.h), given up when
  // `stop` answers true.
  Result<DecodedImage> (*decode)(std::string_view bytes, const std::function<bool()>& stop);
  // The detection input of `image` (prepare_det_input).
  Result<DetInput> (*detection_input)(const DecodedImage& image, const DetInputOptions& options);
  // The text regions of a probability map of `input`, in `image`'s pixels and in reading
  // order (extract_boxes, then map_to_image).
  Result<std::vector<TextRegion>> (*text_regions)(const ProbabilityMap& map, const DetInput& input,
                                                  const DecodedImage& image,
                                                  const BoxOptions& boxes,
                                                  const UnclipOptions& unclip);
  // The recognition inputs of one region, cut out of `image` (crop_text_box, then
  // for_each_rec_piece): `each` is given its pieces in turn, and its first error ends the
  // line and is returned. Safe to call from several threads at once.
  Status (*line_inputs)(const DecodedImage& image, const TextRegion& region, bool axis_aligned,
                        const RecInputOptions& options,
                        const std::function<Status(RecInput&)>& each);
};

}  // namespace tess::parsing::ocr

// The one symbol the module exports.
extern "C" const tess::parsing::ocr::OcrModule* tess_ocr_module();
