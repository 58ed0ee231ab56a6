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

// Most chunk texts are ASCII, and a search lowers every candidate row: both steps work on
// eight bytes at a time.
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr uint64_t kEachByte = 0x0101010101010101ULL;

uint64_t load8(const char* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

bool all_ascii(std::string_view text) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) any |= load8(text.data() + i);
  for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & kHighBits) == 0;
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

void lower_ascii_into(std::string_view text, std::string& buffer) {
  buffer.resize(text.size());
  char* out = buffer.data();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const uint64_t word = lower_ascii8(load8(text.data() + i));
    std::memcpy(out + i, &word, sizeof word);
  }
  for (; i < text.size(); ++i) out[i] = ascii_lower(text[i]);
}

}  // namespace

std::string_view lower_text_view(std::string_view text, std::string& buffer) {
  if (all_ascii(text)) {
    lower_ascii_into(text, buffer);
    return buffer;
  }
  switch (indexing::case_shape(text)) {
    case indexing::CaseShape::kUnchanged:
      return text;
    case indexing::CaseShape::kAsciiCapitals:
      buffer.resize(text.size());
      std::transform(text.begin(), text.end(), buffer.begin(),
                     [](char c) { return ascii_lower(c); });
      return buffer;
    case indexing::CaseShape::kOther:
      break;
  }
  buffer = icu::to_lower(text);
  return buffer;
}

}  // namespace tess::retrieval
