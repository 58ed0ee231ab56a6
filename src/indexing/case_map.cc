#include "indexing/case_map.h"

#include <cstddef>

#include "base/utf8.h"

namespace tess::indexing {
namespace {

// Three-byte code points that every lower-case mapping leaves alone.
constexpr bool caseless_bmp(char32_t c) {
  return (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x30FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFF01 && c <= 0xFF20);
}

// The character at `i`, when it is well-formed and caseless (caseless characters all take
// three bytes).
bool caseless_at(std::string_view text, size_t i) {
  const Utf8Sequence s = utf8_sequence_at(text, i);
  return s.valid && s.length == 3 && caseless_bmp(s.value);
}

}  // namespace

CaseShape case_shape(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  bool capitals = false;
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      capitals = capitals || (b >= 'A' && b <= 'Z');
      ++i;
      continue;
    }
    if (!caseless_at(text, i)) return CaseShape::kOther;
    i += 3;
  }
  return capitals ? CaseShape::kAsciiCapitals : CaseShape::kUnchanged;
}

bool case_free(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') return false;
      ++i;
      continue;
    }
    if (!caseless_at(text, i)) return false;
    i += 3;
  }
  return true;
}

}  // namespace tess::indexing
