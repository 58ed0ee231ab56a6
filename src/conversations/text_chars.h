// Character-level text helpers of the conversations area: counts, cuts and case mapping
// over Unicode scalar values, so that titles, summaries and excerpts never split a
// character and lengths mean characters, not bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tess::conversations {

// The scalar values of UTF-8 text; an invalid byte reads as U+FFFD.
std::u32string to_chars(std::string_view text);

// The UTF-8 form of scalar values.
std::string from_chars(std::u32string_view chars);

// The first `n` characters of `text` (all of it when shorter); a view into `text`.
std::string_view first_chars(std::string_view text, size_t n);

// Number of characters of `text`.
size_t char_count(std::string_view text);

// `text` without Unicode White_Space at either end; a view into `text`.
std::string_view trim_space(std::string_view text);

// Full Unicode lower-casing (special casings included).
std::string lower(std::string_view text);

}  // namespace tess::conversations
