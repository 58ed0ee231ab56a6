// Brotli (RFC 7932) over libbrotli: one-shot compression for build-time tools and a
// streaming decoder for data compressed that way, such as the embedded interface assets.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tess::brotli {

// Quality 0 (fastest) to 11 (smallest). Error: "brotli: compression failed".
Result<std::vector<uint8_t>> compress(std::span<const uint8_t> data, int quality = 11);

// The decompressed bytes of one whole stream. Errors: "brotli: <decoder's reason>" for a
// damaged stream, "brotli: stream is truncated" when the input ends before the stream does,
// "brotli: data after the end of the stream" for trailing bytes, and "brotli: output
// exceeds {limit} bytes" once the output would pass `max_output`.
Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> data,
                                        size_t max_output = size_t{1} << 30);

}  // namespace tess::brotli
