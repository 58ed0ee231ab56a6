// The fixed settings of OCR: detection input sizing and normalisation, how the probability
// map becomes boxes, how far a box is grown, how a line becomes a recognition input, and
// how a region is cut out of the image.
#pragma once

#include <array>
#include <cstdint>

namespace tess::parsing::ocr {

struct DetInputOptions {
  // The longer side is scaled down to this when it exceeds it; large scans are detected
  // small and cropped at full resolution.
  int side_limit = 960;
  bool limit_longer_side = true;
  int hard_max = 4000;
  int multiple = 32;
  std::array<float, 3> mean{0.485f, 0.456f, 0.406f};
  std::array<float, 3> std_dev{0.229f, 0.224f, 0.225f};
  bool bgr = true;  // the models were trained on blue-green-red images
};

struct BoxOptions {
  int max_candidates = 1000;
  float threshold = 0.3f;      // binarisation of the probability map, clamped to 0..1
  float box_threshold = 0.6f;  // minimum mean probability inside a kept box
  // Boxes whose tops lie within this many pixels of each other count as one row when
  // they are put in reading order.
  float row_tolerance = 10.0f;
  int min_side = 3;  // regions narrower than this on either side are dropped
};

struct UnclipOptions {
  double ratio = 1.5;          // offset distance = ratio * area / perimeter
  double arc_tolerance = 0.1;  // round joins; raised to 0.01 when smaller
};

struct RecInputOptions {
  int height = 48;
  int min_width = 1280;
  int max_width = 1280;
  int width_multiple = 32;
  // A line wider than max_width at this height is read in pieces of max_width that overlap
  // by this many columns, at most max_pieces of them. The overlap is a multiple of the
  // model's 8 columns a time step, so that the pieces' steps line up, and wider than any
  // character, so that each is whole in one piece away from its edges.
  int piece_overlap = 256;
  int max_pieces = 16;
  std::array<float, 3> mean{0.5f, 0.5f, 0.5f};
  std::array<float, 3> std_dev{0.5f, 0.5f, 0.5f};
  std::array<float, 3> pad{0.5f, 0.5f, 0.5f};  // before normalisation, so 0 after it
  bool bgr = true;
};

struct OcrOptions {
  DetInputOptions det_input;
  BoxOptions boxes;
  UnclipOptions unclip;
  RecInputOptions rec_input;
  bool crop_axis_aligned = false;  // true: crop bounding boxes instead of rotated rectangles
};

// Every recognition call of an image uses this many workers, each with its own session.
inline constexpr int kRecognitionWorkers = 4;

}  // namespace tess::parsing::ocr
