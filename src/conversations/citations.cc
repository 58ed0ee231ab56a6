/*
 * Scans the answer by code point for bracketed numbers, collects the distinct nonzero ones in a
 * set, then compares each with the passage count to split valid from invalid.
 */
#include "conversations/citations.h"

#include <algorithm>
#include <set>

#include "base/utf8.h"

namespace tess::conversations {
namespace {

constexpr size_t kMaxMarkerDigits = 4;

}  // namespace

CitationStats count_citations(std::string_view answer, size_t passages) {
  const std::u32string chars = code_points(answer);
  CitationStats stats;
  uint64_t zero_markers = 0;
  std::set<uint32_t> numbers;
  size_t i = 0;
  while (i < chars.size()) {
    const char32_t c = chars[i];
    const char32_t closer = c == U'[' ? U']' : c == U'\u3010' ? U'\u3011' : 0;
    if (closer == 0) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    uint32_t number = 0;
    // The bound lets a fifth digit in, so "[12345]" ends with digits = 5 and is rejected below;
    // number stays at most 99999 and cannot overflow.
    while (end < chars.size() && end - (i + 1) <= kMaxMarkerDigits && chars[end] >= U'0' &&
           chars[end] <= U'9') {
      number = number * 10 + static_cast<uint32_t>(chars[end] - U'0');
      ++end;
    }
    const size_t digits = end - (i + 1);
    if (digits == 0 || digits > kMaxMarkerDigits || end >= chars.size() || chars[end] != closer) {
      ++i;  // resume right after the opener
      continue;
    }
    ++stats.markers;
    if (number == 0) {
      ++zero_markers;
    } else {
      numbers.insert(number);
    }
    i = end + 1;
  }
  uint64_t out_of_range = 0;
  for (uint32_t number : numbers) {
    if (number <= passages) {
      ++stats.valid;
    } else {
      ++out_of_range;
    }
  }
  // Zeros are counted per marker and the rest per number: "[0][0][7][7]" with 3 passages gives 2 +
  // 1 = 3 invalid from 4 markers.
  stats.invalid = out_of_range + zero_markers;
  stats.coverage =
      passages == 0
          ? 0.0
          : std::min(1.0, static_cast<double>(stats.valid) / static_cast<double>(passages));
  return stats;
}

}  // namespace tess::conversations
