// Cutting plain text into pages of about 1600 characters, closing a page only at a line
// end, so a page never splits a line.
#pragma once

#include <string_view>
#include <vector>

#include "parsing/core/doc_kinds.h"

namespace tess::parsing {

// Characters (Unicode scalar values) after which a page closes at the next line end.
inline constexpr size_t kPageChars = 1600;

// Line ends CR LF and lone CR count as LF; trailing white space of each line goes; a blank
// line inside a page adds two line feeds, blank lines before any text add nothing. Never
// empty: a text of nothing but white space gives one page {1, ""}.
std::vector<PageText> paginate_text(std::string_view text);

}  // namespace tess::parsing
