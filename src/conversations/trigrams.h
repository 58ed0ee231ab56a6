// Character trigram sets of evidence snippets, for the overlap between passages: lower-cased
// text with white space and punctuation dropped, cut into windows of three characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace tess::conversations {

using TrigramSet = std::unordered_set<uint64_t>;

// False for white space, ASCII punctuation and the CJK and typographic punctuation that
// answers and snippets commonly carry (、。「」『』【】—‘’“”…！（），：；？·).
bool is_trigram_char(char32_t c);

// (c1 << 42) | (c2 << 21) | c3; each character is below 2^21.
constexpr uint64_t pack_trigram(char32_t c1, char32_t c2, char32_t c3) {
  return (static_cast<uint64_t>(c1) << 42) | (static_cast<uint64_t>(c2) << 21) |
         static_cast<uint64_t>(c3);
}

// The trigram keys of the kept characters; with only one or two kept characters, their
// scalar values as keys; empty with none.
TrigramSet char_trigrams(std::string_view text);

// How many keys of `a` are (respectively are not) in `b`; one lookup per key of `a`.
size_t trigram_intersection_count(const TrigramSet& a, const TrigramSet& b);
size_t trigram_difference_count(const TrigramSet& a, const TrigramSet& b);

}  // namespace tess::conversations
