/*
 * Turns one RGB image of a text line into float tensors for the recognition model. The line is
 * resized once as a whole; for_each_rec_piece then slides a window across it, and piece_input
 * copies the window's columns into separate channel planes, normalised. The tensor width is fixed
 * before the loop, so the pieces of a line share one shape. Each tensor is a local of the loop, so
 * a callback that keeps the data must move or copy it out.
 */
#include "parsing/ocr/rec_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tess::parsing::ocr {
namespace {

// The columns from `first` of the scaled line, normalised and padded to `tensor_width`.
RecInput piece_input(const cv::Mat& scaled, int first, int tensor_width,
                     const RecInputOptions& options) {
  const int height = scaled.rows;
  const int columns = std::min(tensor_width, scaled.cols - first);
  RecInput input;
  input.shape = {1, 3, height, tensor_width};
  input.offset = first;
  const size_t plane = static_cast<size_t>(height) * static_cast<size_t>(tensor_width);
  input.data.resize(3 * plane);
  for (int c = 0; c < 3; ++c) {
    const int source = options.bgr ? 2 - c : c;
    // Folds (v / 255 - mean) / std_dev into one multiply and add. With mean and deviation 0.5,
    // byte 0 gives -1 and 255 gives 1.
    const float scale = 1.0f / (255.0f * options.std_dev[c]);
    const float shift = -options.mean[c] / options.std_dev[c];
    const float pad = (options.pad[c] - options.mean[c]) / options.std_dev[c];
    float* out = input.data.data() + c * plane;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = scaled.ptr<uint8_t>(y) + 3 * static_cast<size_t>(first);
      float* line = out + static_cast<size_t>(y) * static_cast<size_t>(tensor_width);
      for (int x = 0; x < columns; ++x) line[x] = row[3 * x + source] * scale + shift;
      std::fill(line + columns, line + tensor_width, pad);
    }
  }
  return input;
}

}  // namespace

Status for_each_rec_piece(const cv::Mat& rgb_line, const RecInputOptions& options,
                          const std::function<Status(RecInput&)>& each) {
  if (rgb_line.empty() || rgb_line.type() != CV_8UC3) {
    return Error::text("expected a non-empty RGB image");
  }
  const int height = options.height;
  const int piece_width = std::max(options.max_width, 1);
  const int stride = std::max(piece_width - std::max(options.piece_overlap, 0), 1);
  // With pieces of 320, an overlap of 64 and 3 pieces, the stride is 256 and the limit 320 + 2 *
  // 256 = 832 columns.
  const int longest = piece_width + (std::max(options.max_pieces, 1) - 1) * stride;
  const double aspect = static_cast<double>(rgb_line.cols) / rgb_line.rows;
  const int line_width = std::clamp(static_cast<int>(std::ceil(height * aspect)), 1, longest);
  const int multiple = std::max(options.width_multiple, 1);
  const int fitted = std::min(line_width, piece_width);
  // Rounds up to the multiple, then clamps: 100 with a multiple of 32 gives 128. The upper bound
  // is at least min_width, as std::clamp requires.
  const int tensor_width = std::clamp((fitted + multiple - 1) / multiple * multiple,
                                      options.min_width, std::max(options.min_width, piece_width));
  cv::Mat scaled;
  try {
    cv::resize(rgb_line, scaled, cv::Size(line_width, height), 0, 0, cv::INTER_LINEAR);
  } catch (const cv::Exception& e) {
    return Error::text(e.what());
  }
  for (int first = 0;; first += stride) {
    RecInput piece = piece_input(scaled, first, tensor_width, options);
    TESS_TRY(each(piece));
    // The stride is at most piece_width, so going on means the next piece has at least one column.
    if (first + piece_width >= line_width) break;
  }
  return ok_status();
}

}  // namespace tess::parsing::ocr
