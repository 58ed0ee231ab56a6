// Normalisation shared by the embedders: remote vectors are normalised once on arrival,
// hashing vectors when built.
#pragma once

#include <vector>

namespace tess::indexing {

// Divides every value by the vector's length; the sum of squares is accumulated in single
// precision in index order. An all-zero or empty vector is returned unchanged.
void l2_normalize(std::vector<float>& values);

}  // namespace tess::indexing
