// The tensors the two models are given: plain shapes and floats, which the program's sessions
// and libtess_ocr.so, where they are made, both read.
#pragma once

#include <cstdint>
#include <vector>

namespace tess::parsing::ocr {

struct DetInput {
  std::vector<int64_t> shape;  // 1 x 3 x height x width
  std::vector<float> data;
  float ratio_x = 1;  // resized width / image width
  float ratio_y = 1;
};

struct RecInput {
  std::vector<int64_t> shape;  // 1 x 3 x height x width
  std::vector<float> data;
  int offset = 0;  // the first column, in the scaled line, of this piece of it
};

}  // namespace tess::parsing::ocr
