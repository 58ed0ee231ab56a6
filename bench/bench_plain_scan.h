// The plain side of vector scoring, what a careful user writes without our kernel: per thread
// a loop of float dot products over its share of the rows, each summed in 16 partial sums so
// the compiler can keep them in vector registers (one accumulator stays a scalar chain at
// -O2, three times slower than the plain work can be), each cosine (with the rows' norms
// computed beforehand, as the cache keeps them) above the 0.05 threshold kept in a min-heap
// of the best 256; the heaps merged at the end. Plain C++ only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

namespace tess::bench {

inline constexpr size_t kPlainTopK = 256;
inline constexpr float kPlainMinCosine = 0.05f;
inline constexpr size_t kPlainPartialSums = 16;

inline float plain_dot(const float* a, const float* b, size_t width) {
  float sums[kPlainPartialSums] = {};
  size_t i = 0;
  for (; i + kPlainPartialSums <= width; i += kPlainPartialSums) {
    for (size_t k = 0; k < kPlainPartialSums; ++k) sums[k] += a[i + k] * b[i + k];
  }
  float dot = 0;
  for (; i < width; ++i) dot += a[i] * b[i];
  for (float s : sums) dot += s;
  return dot;
}

// (cosine, row) of the best rows, unordered; `values` is any contiguous float array.
template <class Values>
std::vector<std::pair<float, uint32_t>> plain_top(const Values& values,
                                                  const std::vector<float>& norms, size_t width,
                                                  const std::vector<float>& q, size_t threads) {
  float qq = 0;
  for (float x : q) qq += x * x;
  const float qn = std::sqrt(qq);
  const size_t rows = norms.size();
  const size_t block = (rows + threads - 1) / threads;
  using Hit = std::pair<float, uint32_t>;
  std::vector<std::vector<Hit>> parts(std::max<size_t>(threads, 1));
  const auto score_share = [&](size_t t) {
    std::priority_queue<Hit, std::vector<Hit>, std::greater<Hit>> heap;
    const size_t end = std::min(rows, (t + 1) * block);
    for (size_t r = t * block; r < end; ++r) {
      const float* row = values.data() + r * width;
      const float cos = plain_dot(q.data(), row, width) / (norms[r] * qn);
      if (cos <= kPlainMinCosine) continue;
      if (heap.size() < kPlainTopK) {
        heap.push({cos, static_cast<uint32_t>(r)});
      } else if (cos > heap.top().first) {
        heap.pop();
        heap.push({cos, static_cast<uint32_t>(r)});
      }
    }
    for (; !heap.empty(); heap.pop()) parts[t].push_back(heap.top());
  };
  // One share is scored on the calling thread, as a user would not start a thread for it.
  if (threads <= 1) {
    score_share(0);
  } else {
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(score_share, t);
    for (std::thread& t : pool) t.join();
  }
  std::vector<Hit> hits;
  for (auto& p : parts) hits.insert(hits.end(), p.begin(), p.end());
  if (hits.size() > kPlainTopK) {
    std::nth_element(hits.begin(), hits.begin() + kPlainTopK, hits.end(), std::greater<Hit>());
    hits.resize(kPlainTopK);
  }
  return hits;
}

}  // namespace tess::bench
