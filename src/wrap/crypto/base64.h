// Base64 of RFC 4648: the standard alphabet with padding, and the URL-safe alphabet ("-" and
// "_") without padding, the form of JWT segments and PKCE challenges. Decoding is strict: it
// accepts only what encoding produces (no white space, padding only at the end or none at
// all, unused bits zero).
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

std::string base64url_encode(std::span<const uint8_t> bytes);
// The same errors; any "=" is "Invalid padding".
Result<std::vector<uint8_t>> base64url_decode(std::string_view text);

}  // namespace tess::crypto
