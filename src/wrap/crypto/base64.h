// Base64 of RFC 4648 with the standard alphabet and padding. Decoding is strict: it accepts
// only what encoding produces (no white space, padding only at the end, unused bits zero).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::crypto {

std::string base64_encode(std::span<const uint8_t> bytes);

// Errors: "Invalid input length.", "Invalid symbol {byte}, offset {i}.",
// "Invalid last symbol {byte}, offset {i}." and "Invalid padding".
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace tess::crypto
