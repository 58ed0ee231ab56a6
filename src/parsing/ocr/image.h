// Raster images for OCR: whatever common format the bytes hold (PNG, JPEG, WebP, TIFF,
// BMP, told apart by their content), as 8-bit RGB. Each format is read by its own library
// (libpng, libjpeg-turbo, libwebp, libtiff; BMP by a reader of ours), and the image's size
// is read from its header and checked against the pixel budget before any pixel is decoded.
#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <string_view>

#include "base/error.h"

namespace tess::parsing::ocr {

// The most pixels an image may have. Detection sees every image at 960 pixels on its longer
// side, so pixels beyond a fine scan only cost memory: an A3 page at 600 dpi is 70 million,
// a 50-megapixel photograph 50 million, and the budget costs 300 MB as RGB at most.
inline constexpr uint64_t kMaxImagePixels = 100'000'000;

// A CV_8UC3 image in red-green-blue order. Grey, palette, 16-bit, CMYK and alpha images are
// converted (alpha is dropped), the image is turned upright as its orientation says (the
// EXIF block of a JPEG or PNG, a TIFF's own tag), and a multi-page TIFF gives its first page.
// Errors are plain sentences, among them the one for an image over kMaxImagePixels, which
// names its size and the budget.
Result<cv::Mat> decode_image(std::string_view bytes);

}  // namespace tess::parsing::ocr
