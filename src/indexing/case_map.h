// Full Unicode lower-casing (the default, language-neutral mapping with its special cases:
// one character may become several, and a capital sigma at the end of a word becomes the
// final form). Used where embedding signatures and hashing vectors must not depend on case.
#pragma once

#include <string>
#include <string_view>

namespace tess::indexing {

// Invalid UTF-8 in `text` is replaced by U+FFFD first. Never fails.
std::string to_lower_full(std::string_view text);

// How to_lower_full treats a text, found in one pass. Caseless characters are those no
// lower-case mapping changes or produces: general punctuation, CJK symbols and punctuation,
// kana, the two ideograph blocks, hangul syllables, the fullwidth punctuation and digits.
enum class CaseShape {
  kUnchanged,      // ASCII without capitals and caseless characters: lowers to itself
  kAsciiCapitals,  // the same with ASCII capitals: lowering maps those and nothing else
  kOther,          // anything else: only to_lower_full lowers it
};
CaseShape case_shape(std::string_view text);

// True when the text is well-formed and holds only ASCII and caseless characters: callers
// may skip to_lower_full and map its ASCII capitals themselves.
inline bool lowers_as_ascii(std::string_view text) { return case_shape(text) != CaseShape::kOther; }

// True when the text holds no ASCII letter and, beyond ASCII, caseless characters only: no
// lower-casing of another text can make or break an occurrence of it, so it is found in a
// text exactly when it is found in that text lower-cased.
bool case_free(std::string_view text);

constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace tess::indexing
