#include "indexing/case_map.h"

#include <cstddef>

#include "base/utf8.h"

namespace tess::indexing {
namespace {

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
