// The recognition model's input for one cut-out line of text.
#pragma once

#include <opencv2/core/mat.hpp>

#include "base/error.h"
#include "parsing/ocr/model_inputs.h"
#include "parsing/ocr/ocr_options.h"

namespace tess::parsing::ocr {

// The line scaled to the line height and a proportional width (1 to the maximum width),
// normalised, padded on the right to the tensor width.
Result<RecInput> prepare_rec_input(const cv::Mat& rgb_line, const RecInputOptions& options);

}  // namespace tess::parsing::ocr
