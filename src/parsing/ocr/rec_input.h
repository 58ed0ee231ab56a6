// The recognition model's input for one cut-out line of text.
#pragma once

#include <functional>
#include <opencv2/core/mat.hpp>

#include "base/error.h"
#include "parsing/ocr/model_inputs.h"
#include "parsing/ocr/ocr_options.h"

namespace tess::parsing::ocr {

// The line scaled to the line height and a proportional width, normalised, and given to
// `each` in pieces of at most the tensor width, each padded on the right to it, one piece at
// a time. A line that fits the tensor is one piece; a longer one is read at its own scale in
// pieces that overlap by options.piece_overlap columns, so that every character lies whole in
// one of them, each piece's `offset` its first column in the scaled line. A line longer than
// options.max_pieces pieces cover is squeezed to their width. The first error of `each`
// ends the line and is returned.
Status for_each_rec_piece(const cv::Mat& rgb_line, const RecInputOptions& options,
                          const std::function<Status(RecInput&)>& each);

}  // namespace tess::parsing::ocr
