// The geometry of text regions: minimum-area rectangles with their corners in a fixed
// order, growing a region outwards, reading order, and cutting a region out upright.
#pragma once

#include <array>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <span>
#include <vector>

#include "base/error.h"
#include "parsing/ocr/ocr_options.h"

namespace tess::parsing::ocr {

// Corners top-left, top-right, bottom-right, bottom-left.
using Quad = std::array<cv::Point2f, 4>;

struct MiniBox {
  Quad corners;
  float short_side = 0;
};

// The minimum-area rotated rectangle around the points. At least one point.
MiniBox mini_box(std::span<const cv::Point2f> points);

// The smallest and largest x and y of a non-empty set of points, unrounded.
struct Extent {
  float min_x, max_x, min_y, max_y;
};
Extent extent_of(std::span<const cv::Point2f> points);
MiniBox mini_box(std::span<const cv::Point> points);

// The box grown outwards by ratio * area / perimeter with round corners; empty when the
// offset leaves nothing.
std::vector<cv::Point> unclip(const Quad& box, const UnclipOptions& options);

// Top to bottom; boxes whose tops are within `row_tolerance` of each other left to right.
void sort_reading_order(std::vector<Quad>& boxes, float row_tolerance);

// The rectangle `corners` cut out by a perspective warp, upright; turned a quarter
// counter-clockwise when it is at least 1.5 times taller than wide (vertical text).
Result<cv::Mat> rotate_crop(const cv::Mat& image, const Quad& corners);

// One text region of `image` (the polygon in its pixels): its rotated rectangle cut out
// upright, or its bounding box (kept inside the image, at least 1 x 1) when
// `axis_aligned` is set or the rotated cut fails.
cv::Mat crop_text_box(const cv::Mat& image, std::span<const cv::Point2f> polygon,
                      bool axis_aligned);

}  // namespace tess::parsing::ocr
