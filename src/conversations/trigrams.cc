/*
 * Reduces text to a set of integer keys, one per window of three kept characters, and counts the
 * keys two sets share. Filtering happens before the windows are cut, so a window can span a
 * dropped space or comma.
 */
#include "conversations/trigrams.h"

#include <string>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "wrap/icu/icu.h"

namespace tess::conversations {

bool is_trigram_char(char32_t c) {
  if (is_white_space(c)) return false;
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
      (c >= 0x7B && c <= 0x7E)) {
    return false;
  }
  switch (c) {
    case 0x3001:
    case 0x3002:
    case 0x300C:
    case 0x300D:
    case 0x300E:
    case 0x300F:
    case 0x3010:
    case 0x3011:
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x2026:
    case 0xFF01:
    case 0xFF08:
    case 0xFF09:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:
    case 0x00B7:
      return false;
    default:
      return true;
  }
}

TrigramSet char_trigrams(std::string_view text) {
  std::u32string kept;
  for (char32_t c : code_points(icu::to_lower(text))) {
    if (is_trigram_char(c)) kept.push_back(c);
  }
  TrigramSet out;
  if (kept.size() > 2) {
    // Four kept characters give two windows: abcd becomes abc and bcd. Repeated windows collapse
    // in the set.
    for (size_t i = 0; i + 2 < kept.size(); ++i) {
      out.insert(pack_trigram(kept[i], kept[i + 1], kept[i + 2]));
    }
  } else {
    for (char32_t c : kept) out.insert(c);
  }
  return out;
}

size_t trigram_intersection_count(const TrigramSet& a, const TrigramSet& b) {
  size_t n = 0;
  for (uint64_t key : a) n += b.count(key);
  return n;
}

size_t trigram_difference_count(const TrigramSet& a, const TrigramSet& b) {
  // Cannot wrap below zero, because the intersection counts keys of a and so is at most a.size().
  return a.size() - trigram_intersection_count(a, b);
}

}  // namespace tess::conversations
