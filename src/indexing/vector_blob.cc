/*
 * Turns a run of floats into bytes and back by shifting each value's 32 bits, so the layout is the
 * same whatever the byte order of the machine.
 */
#include "indexing/vector_blob.h"

#include <bit>
#include <string>

namespace tess::indexing {

std::vector<uint8_t> vector_to_blob(std::span<const float> values) {
  std::vector<uint8_t> out;
  out.reserve(values.size() * 4);
  for (float v : values) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    // Lowest byte first: 1.0f has the bits 0x3F800000 and is stored as 00 00 80 3F. blob_to_vector
    // must shift by the same amounts.
    out.push_back(static_cast<uint8_t>(bits));
    out.push_back(static_cast<uint8_t>(bits >> 8));
    out.push_back(static_cast<uint8_t>(bits >> 16));
    out.push_back(static_cast<uint8_t>(bits >> 24));
  }
  return out;
}

Result<std::vector<float>> blob_to_vector(std::span<const uint8_t> blob) {
  // Checked before anything is read, so each step below has four whole bytes. An empty blob passes
  // and gives an empty vector.
  if (blob.size() % 4 != 0) {
    return Error::coded("vector_blob",
                        "length " + std::to_string(blob.size()) + " is not a multiple of 4");
  }
  std::vector<float> out(blob.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* b = blob.data() + i * 4;
    const uint32_t bits = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                          (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

}  // namespace tess::indexing
