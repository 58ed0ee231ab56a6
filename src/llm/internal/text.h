// Small helpers the model-provider code shares: its lower-casing rule, the code of an error
// text and whole milliseconds of the monotonic clock. UTF-8, white space and ASCII case come
// from base/utf8.h, base/unicode_space.h and base/ascii.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tess::llm::internal {

using Clock = std::chrono::steady_clock;

// Full Unicode lower-casing; invalid UTF-8 is first replaced by U+FFFD, one per byte.
std::string lower(std::string_view text);

bool contains(std::string_view text, std::string_view part);

// The text before the first colon (all of it without one), White_Space trimmed.
std::string_view error_code_of(std::string_view error_text);

// Whole milliseconds from `start` to `now`, 0 when `now` lies before it.
uint64_t millis_between(Clock::time_point start, Clock::time_point now);
inline uint64_t millis_since(Clock::time_point start) {
  return millis_between(start, Clock::now());
}

}  // namespace tess::llm::internal
