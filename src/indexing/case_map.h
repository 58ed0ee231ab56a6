// Which texts icu::to_lower can skip: the shapes of text that lower-case as ASCII does, found
// in one pass. Used where many texts are lower-cased (keyword scores, query terms, hashing
// vectors) and most hold only ASCII and caseless CJK characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tess::indexing {

// Three-byte code points that every lower-case mapping leaves alone (the caseless blocks
// below); every caseless character takes three bytes in UTF-8.
constexpr bool caseless_bmp(char32_t c) {
  return (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x30FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFF01 && c <= 0xFF20);
}

// How icu::to_lower treats a text, found in one pass. Caseless characters are those no
// lower-case mapping changes or produces: general punctuation, CJK symbols and punctuation,
// kana, the two ideograph blocks, hangul syllables, the fullwidth punctuation and digits.
enum class CaseShape {
  kUnchanged,      // ASCII without capitals and caseless characters: lowers to itself
  kAsciiCapitals,  // the same with ASCII capitals: lowering maps those and nothing else
  kOther,          // anything else: only icu::to_lower lowers it
};
CaseShape case_shape(std::string_view text);

// True when the text is well-formed and holds only ASCII and caseless characters: callers
// may skip icu::to_lower and map its ASCII capitals themselves.
inline bool lowers_as_ascii(std::string_view text) { return case_shape(text) != CaseShape::kOther; }

// True when the text holds no ASCII letter and, beyond ASCII, caseless characters only: no
// lower-casing of another text can make or break an occurrence of it, so it is found in a
// text exactly when it is found in that text lower-cased.
bool case_free(std::string_view text);

// Lowers a text of ASCII and caseless characters into `out`, which has room for
// `text.size()` bytes (lowering a text of this shape keeps its length) and may be the text's
// own bytes; false, with `out` partly written, when a character of the text needs
// icu::to_lower. One pass, where case_shape and a lowering would take two.
bool lower_shaped_into(std::string_view text, char* out);

// A text of ASCII and caseless characters lowered: the text itself when it has no capitals,
// else its copy in `buffer` with the capitals mapped, in about one pass either way; nullopt,
// leaving `buffer` unspecified, for a text that needs icu::to_lower. The view is valid while
// the text and `buffer` are unchanged.
std::optional<std::string_view> lower_shaped(std::string_view text, std::string& buffer);

// Maps the ASCII capitals of `text` into `out` (room for `text.size()` bytes) and copies
// every other byte: icu::to_lower of a text that lowers as ASCII does, and for any other text
// a copy in which every lower-cased term that occurs is in its icu::to_lower too (the
// characters of such an occurrence lower to themselves). True when the text is all ASCII,
// and so lowers as ASCII does.
bool ascii_lower_into(std::string_view text, char* out);

}  // namespace tess::indexing
