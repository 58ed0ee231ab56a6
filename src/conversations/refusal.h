// Recognises answers that decline to answer, say that the sources hold nothing on the
// question, or (short and uncited) only voice uncertainty, by fixed Chinese, English and
// Japanese phrases. Such an answer scores zero trust.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tess::conversations {

// Plain substrings of the trimmed, lower-cased answer; English phrases lower-case with
// ASCII apostrophes.
std::span<const std::string_view> refusal_phrases();
std::span<const std::string_view> nothing_found_phrases();
std::span<const std::string_view> uncertainty_phrases();

// A copy without the markers "[digits]" and "【digits】" (any number of digits), so that a
// marker inside a phrase does not hide it.
std::string strip_citation_markers(std::string_view text);

// A nothing-found phrase of a long (over 240 characters) cited answer counts only in its
// second half; uncertainty counts only in an uncited answer of at most 120 characters.
bool is_refusal(std::string_view answer);

}  // namespace tess::conversations
