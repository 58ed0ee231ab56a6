#include "parsing/ocr/image.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tess::parsing::ocr {

Result<cv::Mat> decode_image(std::string_view bytes) {
  if (bytes.empty()) return Error::text("the image file is empty");
  try {
    // imdecode only reads its input; the Mat header just views the caller's bytes.
    const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
    cv::Mat bgr = cv::imdecode(raw, cv::IMREAD_COLOR);
    if (bgr.empty()) {
      return Error::text(
          "the bytes are not an image in a known format (PNG, JPEG, WebP, TIFF, BMP)");
    }
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
  } catch (const cv::Exception& e) {
    return Error::text(e.what());
  }
}

}  // namespace tess::parsing::ocr
