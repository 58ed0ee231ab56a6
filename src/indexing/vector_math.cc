#include "indexing/vector_math.h"

#include <cmath>

namespace tess::indexing {

void l2_normalize(std::vector<float>& values) {
  float sum = 0.0f;
  for (float v : values) sum += v * v;
  if (!(sum > 0.0f)) return;
  const float norm = std::sqrt(sum);
  // A division per value, not a multiplication by the reciprocal: the two round differently
  // and vectors must be bit-for-bit reproducible.
  for (float& v : values) v = v / norm;
}

}  // namespace tess::indexing
