/*
 * Turns the detector's loose points into ordered quads and the quads into image crops. Both
 * mini_box overloads pass through order_corners, whose corner order the other functions index by:
 * sort_reading_order takes corner 0 as the top-left, and rotate_crop pairs the corners with its
 * target rectangle. crop_text_box builds on mini_box and rotate_crop, and falls back to a plain
 * bounding box when the warp reports an error.
 */
#include "parsing/ocr/geometry.h"

#include <algorithm>
#include <clipper.hpp>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tess::parsing::ocr {
namespace {

MiniBox order_corners(const cv::RotatedRect& rect) {
  std::array<cv::Point2f, 4> p;
  rect.points(p.data());
  std::sort(p.begin(), p.end(),
            [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  // The two left-most corners give the left edge, the two right-most the right edge; on
  // each edge the upper one comes first.
  const auto [tl, bl] = p[1].y > p[0].y ? std::pair(p[0], p[1]) : std::pair(p[1], p[0]);
  const auto [tr, br] = p[3].y > p[2].y ? std::pair(p[2], p[3]) : std::pair(p[3], p[2]);
  return MiniBox{Quad{tl, tr, br, bl}, std::min(rect.size.width, rect.size.height)};
}

float distance(const cv::Point2f& a, const cv::Point2f& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

MiniBox mini_box(std::span<const cv::Point2f> points) {
  return order_corners(cv::minAreaRect(std::vector<cv::Point2f>(points.begin(), points.end())));
}

MiniBox mini_box(std::span<const cv::Point> points) {
  return order_corners(cv::minAreaRect(std::vector<cv::Point>(points.begin(), points.end())));
}

std::vector<cv::Point> unclip(const Quad& box, const UnclipOptions& options) {
  const std::vector<cv::Point2f> polygon(box.begin(), box.end());
  const double area = std::abs(cv::contourArea(polygon));
  const double perimeter = cv::arcLength(polygon, true);
  // Corners that all coincide have no perimeter to divide by.
  if (perimeter <= 0) return {};
  // A 100 x 20 box with ratio 1.5 moves out by 1.5 * 2000 / 240 = 12.5 pixels on each side.
  const double offset = options.ratio * area / perimeter;

  ClipperLib::Path path;
  for (const cv::Point2f& p : box) {
    // Clipper works on integers, so the corners are rounded here, while the offset comes from the
    // unrounded box.
    path.emplace_back(static_cast<ClipperLib::cInt>(std::lround(p.x)),
                      static_cast<ClipperLib::cInt>(std::lround(p.y)));
  }
  // The miter limit of 2.0 has no effect on round joins. The floor on the arc tolerance limits how
  // many points a rounded corner gets.
  ClipperLib::ClipperOffset clipper(2.0, std::max(options.arc_tolerance, 0.01));
  clipper.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths grown;
  clipper.Execute(grown, offset);

  std::vector<cv::Point> points;
  // The points of all parts go into one list, so the result is a set of points to enclose, not
  // necessarily a single outline.
  for (const ClipperLib::Path& part : grown) {
    for (const ClipperLib::IntPoint& p : part) {
      points.emplace_back(static_cast<int>(p.X), static_cast<int>(p.Y));
    }
  }
  return points;
}

void sort_reading_order(std::vector<Quad>& boxes, float row_tolerance) {
  // Exact comparison here, since "within a tolerance" is not transitive and would break the
  // ordering std::stable_sort requires.
  std::stable_sort(boxes.begin(), boxes.end(), [](const Quad& a, const Quad& b) {
    if (a[0].y != b[0].y) return a[0].y < b[0].y;
    return a[0].x < b[0].x;
  });
  // Tops that differ a little are one row: within it, left before right.
  for (size_t i = 0; i + 1 < boxes.size(); ++i) {
    // Box i + 1 moves forward past direct neighbours until one is not in its row or not to its
    // right. With tolerance 10, tops 10, 14, 18 at x 200, 100, 50 end up as x 50, 100, 200. A
    // difference equal to the tolerance counts as a new row.
    for (size_t j = i + 1; j > 0; --j) {
      const Quad& later = boxes[j];
      const Quad& earlier = boxes[j - 1];
      if (std::abs(later[0].y - earlier[0].y) < row_tolerance && later[0].x < earlier[0].x) {
        std::swap(boxes[j], boxes[j - 1]);
      } else {
        break;
      }
    }
  }
}

Result<cv::Mat> rotate_crop(const cv::Mat& image, const Quad& corners) {
  // The longer of two opposite sides counts, cut to whole pixels, so a side of 0.9 becomes 0 and
  // is refused below.
  const int width = static_cast<int>(
      std::max(distance(corners[0], corners[1]), distance(corners[2], corners[3])));
  const int height = static_cast<int>(
      std::max(distance(corners[0], corners[3]), distance(corners[1], corners[2])));
  if (width < 1 || height < 1) return Error::text("the region has no area");
  try {
    const std::array<cv::Point2f, 4> target{cv::Point2f(0, 0), cv::Point2f(width, 0),
                                            cv::Point2f(width, height), cv::Point2f(0, height)};
    const cv::Mat transform = cv::getPerspectiveTransform(corners.data(), target.data());
    cv::Mat crop;
    // Corners may lie outside the image; the nearest edge pixels are repeated there.
    cv::warpPerspective(image, crop, transform, cv::Size(width, height), cv::INTER_CUBIC,
                        cv::BORDER_REPLICATE);
    // A crop 30 wide is turned from 45 rows on.
    if (static_cast<double>(crop.rows) >= 1.5 * crop.cols) {
      cv::Mat turned;
      cv::rotate(crop, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
      return turned;
    }
    return crop;
  } catch (const cv::Exception& e) {
    return Error::text(e.what());
  }
}

Extent extent_of(std::span<const cv::Point2f> points) {
  // Reads the first point unchecked, so an empty span must be handled by the caller.
  Extent e{points[0].x, points[0].x, points[0].y, points[0].y};
  for (const cv::Point2f& p : points) {
    e.min_x = std::min(e.min_x, p.x);
    e.max_x = std::max(e.max_x, p.x);
    e.min_y = std::min(e.min_y, p.y);
    e.max_y = std::max(e.max_y, p.y);
  }
  return e;
}

cv::Mat crop_text_box(const cv::Mat& image, std::span<const cv::Point2f> polygon,
                      bool axis_aligned) {
  if (!axis_aligned && !polygon.empty()) {
    Result<cv::Mat> rotated = rotate_crop(image, mini_box(polygon).corners);
    if (rotated.ok()) return std::move(rotated).value();
  }
  const int width = image.cols;
  const int height = image.rows;
  // An empty polygon means the whole image.
  int left = 0, top = 0, right = width, bottom = height;
  if (!polygon.empty()) {
    // The names bind by position, so they must follow the field order of Extent.
    const auto [min_x, max_x, min_y, max_y] = extent_of(polygon);
    left = std::max(0, static_cast<int>(std::floor(min_x)));
    top = std::max(0, static_cast<int>(std::floor(min_y)));
    right = static_cast<int>(std::ceil(max_x));
    bottom = static_cast<int>(std::ceil(max_y));
  }
  // Must precede the clamps: left + 1 <= width keeps their bounds in order. For a box from x 120
  // to 130 in an image 100 wide, left becomes 99 and right 100, a strip one pixel wide. The image
  // itself must not be empty.
  left = std::min(left, width - 1);
  top = std::min(top, height - 1);
  right = std::clamp(right, left + 1, width);
  bottom = std::clamp(bottom, top + 1, height);
  // Cloned so that the crop owns its pixels instead of sharing the image's buffer.
  return image(cv::Rect(left, top, right - left, bottom - top)).clone();
}

}  // namespace tess::parsing::ocr
