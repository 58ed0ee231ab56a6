// The stored form of a vector (the `vec` column of `vectors`): its values in order, each an
// IEEE-754 single-precision float in little-endian byte order, no header. The `dim` column
// holds the count; an empty vector is an empty blob.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tess::indexing {

std::vector<uint8_t> vector_to_blob(std::span<const float> values);

// Fails with "vector_blob: ..." when the length is not a multiple of 4.
Result<std::vector<float>> blob_to_vector(std::span<const uint8_t> blob);

}  // namespace tess::indexing
