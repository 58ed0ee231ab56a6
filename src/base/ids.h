// Random identifiers. The bytes come from the kernel's cryptographic generator.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tess {

// Fills `out` from getrandom(2). Aborts the process if the kernel cannot supply entropy,
// which on Linux only happens before the generator is seeded at boot.
void fill_random(std::span<uint8_t> out);

// A random version-4 UUID, hyphenated lowercase ("8-4-4-4-12").
std::string random_uuid();
// The same 32 lowercase hex digits without hyphens.
std::string random_uuid_simple();

// Lowercase hex of a byte string.
std::string hex_lower(std::span<const uint8_t> bytes);

}  // namespace tess
