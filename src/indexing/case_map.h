// Which texts icu::to_lower can skip: the shapes of text that lower-case as ASCII does, found
// in one pass. Used where many texts are lower-cased (keyword scores, query terms, hashing
// vectors) and most hold only ASCII and caseless CJK characters.
#pragma once

#include <string>
#include <string_view>

namespace tess::indexing {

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

}  // namespace tess::indexing
