// Text operations the model-provider code shares: Unicode White_Space trimming, full Unicode
// lower-casing, character counts in scalar values, lossy UTF-8 decoding, the code of an
// error text and whole milliseconds of the monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tess::llm::internal {

using Clock = std::chrono::steady_clock;

// `text` without White_Space at either end; a view into `text`.
std::string_view trim_space(std::string_view text);

// Full Unicode lower-casing; invalid UTF-8 is first replaced by U+FFFD.
std::string lower(std::string_view text);

// ASCII-only lower-casing, for comparisons the rules define on ASCII letters.
std::string ascii_lower(std::string_view text);

// Scalar values of `text`; an invalid byte counts as one.
uint64_t char_count(std::string_view text);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

bool contains(std::string_view text, std::string_view part);

// The text before the first colon (all of it without one), White_Space trimmed.
std::string_view error_code_of(std::string_view error_text);

// Whole milliseconds from `start` to `now`, 0 when `now` lies before it.
uint64_t millis_between(Clock::time_point start, Clock::time_point now);
inline uint64_t millis_since(Clock::time_point start) {
  return millis_between(start, Clock::now());
}

}  // namespace tess::llm::internal
