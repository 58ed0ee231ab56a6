/*
 * Walks the text once, counting ideographs and the starts of alphanumeric runs, then adds both up.
 */
#include "text/token_estimate.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"

namespace tess::text {

uint32_t estimate_tokens_cjk(std::string_view text) {
  uint64_t words = 0;
  uint64_t ideographs = 0;
  bool in_word = false;
  for (size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decode_utf8_at(text, pos);
    pos += c.length;
    const char32_t v = c.value;
    const bool alnum =
        (v >= U'0' && v <= U'9') || (v >= U'A' && v <= U'Z') || (v >= U'a' && v <= U'z');
    if (alnum && !in_word) ++words;
    in_word = alnum;
    if (v >= 0x4E00 && v <= 0x9FFF) ++ideographs;
  }
  const float product = static_cast<float>(ideographs) * 1.15f;
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // The bound is tested before the cast, because converting a float too large for the integer type
  // is undefined. As a float, kMax rounds up to 2^32.
  const uint64_t cjk = product >= static_cast<float>(kMax) ? kMax : static_cast<uint64_t>(product);
  return static_cast<uint32_t>(std::min<uint64_t>(words + cjk + 1, kMax));
}

}  // namespace tess::text
