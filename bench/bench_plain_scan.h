// The plain side of vector scoring, what a user writes without our kernel: per thread a loop
// of float dot products over its share of the rows, each cosine (with the rows' norms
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

// (cosine, row) of the best rows, unordered.
inline std::vector<std::pair<float, uint32_t>> plain_top(const std::vector<float>& values,
                                                         const std::vector<float>& norms,
                                                         size_t width, const std::vector<float>& q,
                                                         size_t threads) {
  float qq = 0;
  for (float x : q) qq += x * x;
  const float qn = std::sqrt(qq);
  const size_t rows = norms.size();
  const size_t block = (rows + threads - 1) / threads;
  using Hit = std::pair<float, uint32_t>;
  std::vector<std::vector<Hit>> parts(threads);
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::priority_queue<Hit, std::vector<Hit>, std::greater<Hit>> heap;
      const size_t end = std::min(rows, (t + 1) * block);
      for (size_t r = t * block; r < end; ++r) {
        const float* row = values.data() + r * width;
        float dot = 0;
        for (size_t i = 0; i < width; ++i) dot += q[i] * row[i];
        const float cos = dot / (norms[r] * qn);
        if (cos <= kPlainMinCosine) continue;
        if (heap.size() < kPlainTopK) {
          heap.push({cos, static_cast<uint32_t>(r)});
        } else if (cos > heap.top().first) {
          heap.pop();
          heap.push({cos, static_cast<uint32_t>(r)});
        }
      }
      for (; !heap.empty(); heap.pop()) parts[t].push_back(heap.top());
    });
  }
  for (std::thread& t : pool) t.join();
  std::vector<Hit> hits;
  for (auto& p : parts) hits.insert(hits.end(), p.begin(), p.end());
  if (hits.size() > kPlainTopK) {
    std::nth_element(hits.begin(), hits.begin() + kPlainTopK, hits.end(), std::greater<Hit>());
    hits.resize(kPlainTopK);
  }
  return hits;
}

}  // namespace tess::bench
