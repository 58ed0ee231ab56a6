#include "parsing/ocr/rec_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tess::parsing::ocr {

Result<RecInput> prepare_rec_input(const cv::Mat& rgb_line, const RecInputOptions& options) {
  if (rgb_line.empty() || rgb_line.type() != CV_8UC3) {
    return Error::text("expected a non-empty RGB image");
  }
  const int height = options.height;
  const double aspect = static_cast<double>(rgb_line.cols) / rgb_line.rows;
  const int line_width =
      std::clamp(static_cast<int>(std::ceil(height * aspect)), 1, options.max_width);
  const int multiple = std::max(options.width_multiple, 1);
  const int tensor_width =
      std::clamp((line_width + multiple - 1) / multiple * multiple, options.min_width,
                 std::max(options.min_width, options.max_width));
  cv::Mat resized;
  try {
    cv::resize(rgb_line, resized, cv::Size(line_width, height), 0, 0, cv::INTER_LINEAR);
  } catch (const cv::Exception& e) {
    return Error::text(e.what());
  }
  RecInput input;
  input.shape = {1, 3, height, tensor_width};
  const size_t plane = static_cast<size_t>(height) * static_cast<size_t>(tensor_width);
  input.data.resize(3 * plane);
  for (int c = 0; c < 3; ++c) {
    const int source = options.bgr ? 2 - c : c;
    const float scale = 1.0f / (255.0f * options.std_dev[c]);
    const float shift = -options.mean[c] / options.std_dev[c];
    const float pad = (options.pad[c] - options.mean[c]) / options.std_dev[c];
    float* out = input.data.data() + c * plane;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = resized.ptr<uint8_t>(y);
      float* line = out + static_cast<size_t>(y) * static_cast<size_t>(tensor_width);
      for (int x = 0; x < line_width; ++x) line[x] = row[3 * x + source] * scale + shift;
      std::fill(line + line_width, line + tensor_width, pad);
    }
  }
  return input;
}

}  // namespace tess::parsing::ocr
