/*
 * Surrounds a text detection model: prepare_det_input scales and normalises an image into the
 * model's input tensor, extract_boxes turns the resulting probability map into boxes in reading
 * order, and map_to_image brings those back to image coordinates. The ratios stored in DetInput
 * link the two ends and must come from the same image as the map. OpenCV exceptions from resizing
 * and box extraction are returned as errors.
 */
#include "parsing/ocr/detection.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tess::parsing::ocr {
namespace {

// Mean probability inside the box, over the box's bounding rectangle masked by the box.
float box_score(const cv::Mat& probability, const Quad& box) {
  const int w = probability.cols;
  const int h = probability.rows;
  const auto [min_x, max_x, min_y, max_y] = extent_of(box);
  // Corners may lie outside the map, and OpenCV throws for a region that leaves it. Both ends are
  // inclusive pixel indices, hence the + 1 in the sizes below.
  const int x0 = std::clamp(static_cast<int>(std::floor(min_x)), 0, w - 1);
  const int x1 = std::clamp(static_cast<int>(std::ceil(max_x)), 0, w - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(min_y)), 0, h - 1);
  const int y1 = std::clamp(static_cast<int>(std::ceil(max_y)), 0, h - 1);
  cv::Mat mask = cv::Mat::zeros(y1 - y0 + 1, x1 - x0 + 1, CV_8UC1);
  std::vector<cv::Point> shifted;
  for (const cv::Point2f& p : box) {
    // The mask has its origin at (x0, y0), so the corners move by the same amount.
    shifted.emplace_back(static_cast<int>(p.x) - x0, static_cast<int>(p.y) - y0);
  }
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{shifted}, cv::Scalar(1));
  const cv::Mat region = probability(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1));
  return static_cast<float>(cv::mean(region, mask)[0]);
}

// The upper limits are width and height themselves, so a corner may lie one past the last pixel
// and must not be used as an index unchecked.
Quad clamp_to(const Quad& box, int width, int height) {
  Quad out = box;
  for (cv::Point2f& p : out) {
    p.x = std::clamp(std::round(p.x), 0.0f, static_cast<float>(width));
    p.y = std::clamp(std::round(p.y), 0.0f, static_cast<float>(height));
  }
  return out;
}

}  // namespace

cv::Size detection_size(int width, int height, const DetInputOptions& options) {
  const int limited = options.limit_longer_side ? std::max(width, height) : std::min(width, height);
  double ratio = 1.0;
  // Limiting the longer side only ever shrinks the image; limiting the shorter side only ever
  // enlarges it. With a longer-side limit of 960 and a multiple of 32, 1920 x 1080 becomes 960 x
  // 540 and then 960 x 544.
  if (options.limit_longer_side ? limited > options.side_limit : limited < options.side_limit) {
    ratio = static_cast<double>(options.side_limit) / limited;
  }
  int w = static_cast<int>(width * ratio);
  int h = static_cast<int>(height * ratio);
  // Enlarging by the shorter side can make a long, thin image huge, so this caps the result.
  // Rounding comes afterwards, so the cap is exact only when hard_max is itself a multiple.
  if (std::max(w, h) > options.hard_max) {
    const double down = static_cast<double>(options.hard_max) / std::max(w, h);
    w = static_cast<int>(w * down);
    h = static_cast<int>(h * down);
  }
  const auto round_to_multiple = [&](int side) {
    const long multiples = std::lround(static_cast<double>(side) / options.multiple);
    // A very thin side would round to zero; it gets one full multiple instead.
    return std::max(static_cast<int>(multiples) * options.multiple, options.multiple);
  };
  return cv::Size(round_to_multiple(w), round_to_multiple(h));
}

Result<DetInput> prepare_det_input(const cv::Mat& rgb, const DetInputOptions& options) {
  if (rgb.empty() || rgb.type() != CV_8UC3) return Error::text("expected a non-empty RGB image");
  const cv::Size size = detection_size(rgb.cols, rgb.rows, options);
  cv::Mat resized;
  try {
    cv::resize(rgb, resized, size, 0, 0, cv::INTER_LINEAR);
  } catch (const cv::Exception& e) {
    return Error::text(e.what());
  }
  DetInput input;
  // Batch, channels, height, width: the data is stored plane by plane, not interleaved as in the
  // image.
  input.shape = {1, 3, size.height, size.width};
  const size_t plane = static_cast<size_t>(size.height) * static_cast<size_t>(size.width);
  input.data.resize(3 * plane);
  // Per output channel: which channel of the RGB image feeds it, and its affine map.
  std::array<int, 3> source{};
  std::array<float, 3> scale{};
  std::array<float, 3> shift{};
  for (int c = 0; c < 3; ++c) {
    source[c] = options.bgr ? 2 - c : c;
    // (p / 255 - mean) / std_dev rewritten as p * scale + shift. With mean and std_dev both 0.5, 0
    // maps to -1 and 255 to 1. Both are indexed by output channel, so with bgr set entry 0 applies
    // to blue.
    scale[c] = 1.0f / (255.0f * options.std_dev[c]);
    shift[c] = -options.mean[c] / options.std_dev[c];
  }
  for (int y = 0; y < size.height; ++y) {
    const uint8_t* row = resized.ptr<uint8_t>(y);
    const size_t offset = static_cast<size_t>(y) * static_cast<size_t>(size.width);
    for (int x = 0; x < size.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        input.data[c * plane + offset + x] = row[3 * x + source[c]] * scale[c] + shift[c];
      }
    }
  }
  // The sides are rounded separately, so the two ratios can differ and each axis needs its own.
  input.ratio_x = static_cast<float>(size.width) / static_cast<float>(rgb.cols);
  input.ratio_y = static_cast<float>(size.height) / static_cast<float>(rgb.rows);
  return input;
}

Result<std::vector<Quad>> extract_boxes(const cv::Mat& probability, const BoxOptions& boxes,
                                        const UnclipOptions& unclip_options) {
  if (probability.empty() || probability.type() != CV_32FC1) {
    return Error::text("expected a non-empty one-channel probability map");
  }
  std::vector<Quad> found;
  try {
    const double threshold = std::clamp(static_cast<double>(boxes.threshold), 0.0, 1.0);
    cv::Mat bitmap;
    cv::compare(probability, threshold, bitmap, cv::CMP_GT);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    // The cap counts contours in the order OpenCV returns them, before any filter, so it does not
    // pick the best-scoring ones.
    const size_t candidates = std::min(contours.size(), static_cast<size_t>(boxes.max_candidates));
    for (size_t i = 0; i < candidates; ++i) {
      const MiniBox tight = mini_box(contours[i]);
      if (tight.short_side < static_cast<float>(boxes.min_side)) continue;
      // The score is taken on the tight box; the grown one would take in the low-probability
      // margin and pull the mean down.
      if (box_score(probability, tight.corners) < boxes.box_threshold) continue;
      const std::vector<cv::Point> grown = unclip(tight.corners, unclip_options);
      if (grown.empty()) continue;
      // Growing yields a free polygon, so a rectangle is fitted again and its size checked once
      // more.
      const MiniBox wide = mini_box(grown);
      if (wide.short_side < static_cast<float>(boxes.min_side)) continue;
      found.push_back(clamp_to(wide.corners, probability.cols, probability.rows));
    }
  } catch (const cv::Exception& e) {
    return Error::text(e.what());
  }
  sort_reading_order(found, boxes.row_tolerance);
  return found;
}

std::vector<std::vector<cv::Point2f>> map_to_image(const std::vector<Quad>& boxes, float ratio_x,
                                                   float ratio_y, int width, int height) {
  // A ratio that is not positive leaves that axis unscaled instead of dividing by zero.
  const float sx = ratio_x > 0 ? 1.0f / ratio_x : 1.0f;
  const float sy = ratio_y > 0 ? 1.0f / ratio_y : 1.0f;
  std::vector<std::vector<cv::Point2f>> polygons;
  polygons.reserve(boxes.size());
  for (const Quad& box : boxes) {
    std::vector<cv::Point2f> polygon;
    for (const cv::Point2f& p : box) {
      polygon.emplace_back(std::clamp(std::round(p.x * sx), 0.0f, static_cast<float>(width)),
                           std::clamp(std::round(p.y * sy), 0.0f, static_cast<float>(height)));
    }
    // The first corner is repeated to close the outline, so each polygon has one point more than
    // its box.
    polygon.push_back(polygon.front());
    polygons.push_back(std::move(polygon));
  }
  return polygons;
}

}  // namespace tess::parsing::ocr
