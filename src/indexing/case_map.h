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

// True when the text is well-formed and holds only ASCII and caseless characters (those no
// lower-case mapping changes or produces: general punctuation, CJK symbols and punctuation,
// kana, the two ideograph blocks, hangul syllables, the fullwidth punctuation and digits):
// callers may skip icu::to_lower and map its ASCII capitals themselves.
bool lowers_as_ascii(std::string_view text);

// True when the text holds one of the two characters beyond ASCII whose lower-casing holds
// ASCII: U+0130 (lowered to i and a combining dot) and the Kelvin sign U+212A (lowered to k).
// Without them, every ASCII character of the text's lower-casing comes from an ASCII
// character of the text, lowered as ASCII, so a term of ASCII alone occurs in the
// lower-casing exactly when it occurs in the ASCII lower-casing.
bool has_char_lowering_to_ascii(std::string_view text);

// True when the text holds no ASCII letter and, beyond ASCII, caseless characters only: no
// lower-casing of another text can make or break an occurrence of it, so it is found in a
// text exactly when it is found in that text lower-cased.
bool case_free(std::string_view text);

// Lowers a text of ASCII and caseless characters into `out`, which has room for
// `text.size()` bytes (lowering a text of this shape keeps its length) and may be the text's
// own bytes; false, with `out` partly written, when a character of the text needs
// icu::to_lower. One pass, where lowers_as_ascii and a lowering would take two.
bool lower_shaped_into(std::string_view text, char* out);

// A text of ASCII and caseless characters lowered: the text itself when it has no capitals,
// else its copy in `buffer` with the capitals mapped, in about one pass either way; nullopt,
// leaving `buffer` unspecified, for a text that needs icu::to_lower. The view is valid while
// the text and `buffer` are unchanged.
std::optional<std::string_view> lower_shaped(std::string_view text, std::string& buffer);

}  // namespace tess::indexing
