// Text detection around the detection model: the image scaled and normalised into its
// input tensor, and its probability map turned into boxes of text.
#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "base/error.h"
#include "parsing/ocr/geometry.h"
#include "parsing/ocr/model_inputs.h"
#include "parsing/ocr/ocr_options.h"

namespace tess::parsing::ocr {

// The size the detector sees an image of `width` x `height` at: scaled so the limited side
// fits the side limit and no side passes the hard maximum, each truncated to whole pixels,
// then rounded to the nearest multiple (at least one multiple).
cv::Size detection_size(int width, int height, const DetInputOptions& options);

Result<DetInput> prepare_det_input(const cv::Mat& rgb, const DetInputOptions& options);

// The text boxes of a probability map (CV_32FC1, the resized image's size), in the map's
// pixels and in reading order.
Result<std::vector<Quad>> extract_boxes(const cv::Mat& probability, const BoxOptions& boxes,
                                        const UnclipOptions& unclip_options);

// The boxes in the full image's pixels: scaled back by the ratios (one that is not
// positive counts as 1), rounded, kept inside the image, each closed by repeating its
// first corner.
std::vector<std::vector<cv::Point2f>> map_to_image(const std::vector<Quad>& boxes, float ratio_x,
                                                   float ratio_y, int width, int height);

}  // namespace tess::parsing::ocr
