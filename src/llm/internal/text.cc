/*
 * Lower-cases text, searches it, cuts the code out of an error text and measures elapsed time for
 * the provider code.
 */
#include "llm/internal/text.h"

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "wrap/icu/icu.h"

namespace tess::llm::internal {

std::string lower(std::string_view text) { return icu::to_lower(utf8_lossy_per_byte(text)); }

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string_view error_code_of(std::string_view error_text) {
  // Without a colon, find gives npos and substr keeps the whole text. The result points into the
  // argument, which must outlive it.
  return trim_white_space(error_text.substr(0, error_text.find(':')));
}

uint64_t millis_between(Clock::time_point start, Clock::time_point now) {
  // The result is unsigned, so a negative difference would wrap to a huge number.
  if (now <= start) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace tess::llm::internal
