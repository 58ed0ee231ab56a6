// Raster images for OCR: whatever common format the bytes hold (PNG, JPEG, WebP, TIFF,
// BMP, told apart by their content), as 8-bit RGB.
#pragma once

#include <opencv2/core/mat.hpp>
#include <string_view>

#include "base/error.h"

namespace tess::parsing::ocr {

// A CV_8UC3 image in red-green-blue order. Grey, 16-bit and alpha images are converted.
Result<cv::Mat> decode_image(std::string_view bytes);

}  // namespace tess::parsing::ocr
