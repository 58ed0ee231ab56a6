// The decoders behind decode_image, one per format, and what they share. Each reads its
// format's header, calls check_pixel_budget with the declared size and only then allocates
// and decodes the pixels. Errors are the format library's own message where it has one.
#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string_view>

#include "base/error.h"

namespace tess::parsing::ocr::internal {

// Ok when an image of `width` x `height` pixels may be decoded: both sides positive and
// the product within kMaxImagePixels.
Status check_pixel_budget(uint64_t width, uint64_t height);

Result<cv::Mat> decode_png(std::string_view bytes);
Result<cv::Mat> decode_jpeg(std::string_view bytes);
Result<cv::Mat> decode_webp(std::string_view bytes);
Result<cv::Mat> decode_tiff(std::string_view bytes);
Result<cv::Mat> decode_bmp(std::string_view bytes);

// Turns `image` upright for an EXIF orientation value (1 to 8; others leave it as it is).
// JPEG and PNG files carry the value in an EXIF block, TIFF files as a tag of their own.
void apply_exif_orientation(cv::Mat& image, int orientation);

// The orientation tag (0x0112) of the first directory of EXIF data (a TIFF structure, as a
// PNG eXIf chunk holds it and a JPEG APP1 block after its "Exif\0\0"), or 1 when it has
// none or cannot be read.
int exif_orientation(std::string_view tiff);

}  // namespace tess::parsing::ocr::internal
