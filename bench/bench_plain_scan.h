// The plain side of vector scoring, what a careful user writes without our kernel: per thread
// a loop of float dot products over its share of the rows, each summed in 16 partial sums so
// the compiler can keep them in vector registers (one accumulator stays a scalar chain at
// -O2, three times slower than the plain work can be), each cosine (with the rows' norms
// computed beforehand, as the cache keeps them) above the 0.05 threshold kept in a min-heap
// of the best 256; the heaps merged at the end. Plain C++ only, compiled as a careful user
// builds a hot loop: -O3 for this machine (bench_plain_scan.cc, see the bench CMakeLists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tess::bench {

inline constexpr size_t kPlainTopK = 256;
inline constexpr float kPlainMinCosine = 0.05f;

// (cosine, row) of the best rows, unordered.
std::vector<std::pair<float, uint32_t>> plain_top(std::span<const float> values,
                                                  std::span<const float> norms, size_t width,
                                                  std::span<const float> q, size_t threads);

}  // namespace tess::bench
