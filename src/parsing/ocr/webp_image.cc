// WebP through libwebp: still images, lossy or lossless; alpha is dropped. Animations are
// refused by the decoder, and so is a lossless image whose whole-image buffer in libwebp
// would pass the decoder's memory bound (25 megapixels).
#include <webp/decode.h>

#include <cstdint>
#include <string>

#include "parsing/ocr/image.h"
#include "parsing/ocr/image_formats.h"

namespace tess::parsing::ocr::internal {
namespace {

std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "libwebp ran out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "libwebp was given an invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "the WebP data is corrupt";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "the WebP file uses a feature libwebp cannot decode (an animation?)";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the WebP file ends early";
    default:
      return "libwebp failed with status " + std::to_string(static_cast<int>(status));
  }
}

}  // namespace

Result<cv::Mat> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data, bytes.size(), &features);
  if (status != VP8_STATUS_OK) return Error::text(status_text(status));
  if (features.width <= 0 || features.height <= 0) {
    return Error::text("the WebP file declares no size");
  }
  TESS_TRY(check_pixel_budget(static_cast<uint64_t>(features.width),
                              static_cast<uint64_t>(features.height), bytes.size()));
  if (features.has_animation) return Error::text(status_text(VP8_STATUS_UNSUPPORTED_FEATURE));
  // A lossless file is decoded into libwebp's own buffer of the whole image, 4 bytes a
  // pixel, before its rows are converted into ours.
  if (features.format == 2) {
    const uint64_t held = uint64_t{4} * static_cast<uint64_t>(features.width) *
                          static_cast<uint64_t>(features.height);
    if (held > kMaxDecoderBytes) return over_decoder_memory("the lossless WebP file needs", held);
  }
  cv::Mat rgb(features.height, features.width, CV_8UC3);
  if (!WebPDecodeRGBInto(data, bytes.size(), rgb.data, rgb.total() * rgb.elemSize(),
                         static_cast<int>(rgb.step))) {
    return Error::text("the WebP data is corrupt or ends early");
  }
  return rgb;
}

}  // namespace tess::parsing::ocr::internal
