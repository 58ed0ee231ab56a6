#include "retrieval/text_classes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "indexing/case_map.h"
#include "wrap/icu/icu.h"

namespace tess::retrieval {

bool is_alphanumeric(char32_t c) {
  // Query texts are mostly ASCII; the property lookups are only needed beyond it.
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return icu::is_alphabetic(c) || icu::is_numeric(c);
}

namespace {

// Most chunk texts are ASCII, and a search lowers every candidate row: their ASCII runs are
// lowered eight bytes at a time.
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr uint64_t kEachByte = 0x0101010101010101ULL;

uint64_t load8(const char* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Eight ASCII bytes with 'A'..'Z' lowered: a byte's high bit is set by adding 0x80 - 'A'
// when it is at least 'A', and by adding 0x80 - 'Z' - 1 when it is beyond 'Z'; no sum
// carries into the next byte, since every byte is below 0x80.
uint64_t lower_ascii8(uint64_t word) {
  const uint64_t at_least_a = word + (0x80 - 'A') * kEachByte;
  const uint64_t beyond_z = word + (0x80 - 'Z' - 1) * kEachByte;
  const uint64_t capitals = at_least_a & ~beyond_z & kHighBits;
  return word | (capitals >> 2);
}

// The caseless character whose three bytes start at `p` (with `left` bytes from there to the
// end of the text), decoded in place: a malformed or overlong sequence, or a surrogate,
// decodes below U+2000 or into no caseless block, so it is refused with the cased ones.
bool caseless_three_bytes(const unsigned char* p, size_t left) {
  if (left < 3 || (p[0] & 0xF0) != 0xE0 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) {
    return false;
  }
  // Lead bytes E5..E9 hold U+5000..U+9FFF, all ideographs: most of a Chinese text.
  if (static_cast<unsigned>(p[0] - 0xE5) <= 0xE9 - 0xE5) return true;
  const char32_t c =
      (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | char32_t{p[2] & 0x3Fu};
  return indexing::caseless_bmp(c);
}

}  // namespace

bool lower_shaped_into(std::string_view text, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Lowered in place, the caseless characters need no copying.
  const bool in_place = out == text.data();
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      const uint64_t word = load8(text.data() + i);
      if ((word & kHighBits) == 0) {
        const uint64_t lowered = lower_ascii8(word);
        std::memcpy(out + i, &lowered, sizeof lowered);
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      out[i] = ascii_lower(text[i]);
      ++i;
      continue;
    }
    // A run of ideographs stays in this loop until its next ASCII byte.
    do {
      if (!caseless_three_bytes(p + i, n - i)) return false;
      if (!in_place) std::memcpy(out + i, p + i, 3);
      i += 3;
    } while (i < n && p[i] >= 0x80);
  }
  return true;
}

std::string_view lower_text_view(std::string_view text, std::string& buffer) {
  buffer.resize(text.size());
  if (!lower_shaped_into(text, buffer.data())) buffer = icu::to_lower(text);
  return buffer;
}

}  // namespace tess::retrieval
