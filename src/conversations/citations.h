// Counts the citation markers of an answer against its evidence passages: "[n]" and
// "【n】" with one to four ASCII digits; [n] names the n-th passage, [0] is always invalid.
#pragma once

#include <cstddef>
#include <string_view>

#include "records/answer_records.h"

namespace tess::conversations {

// markers counts repeats; valid and invalid count distinct numbers (every [0] counts as
// invalid); coverage = valid / passages, at most 1, and 0 without passages.
CitationStats count_citations(std::string_view answer, size_t passages);

}  // namespace tess::conversations
