/*
 * Turns the stored text of a run's settings into values; malformed text never fails, it reads as 0
 * or off.
 */
#include "indexing/run/run_settings.h"

#include <limits>

#include "indexing/core/index_control.h"

namespace tess::indexing {

uint64_t parse_rate_limit_ms(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, since unsigned arithmetic would wrap round to a small, plausible
    // pause.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return clamp_rate_limit(value);
}

bool parse_ocr_enabled(std::string_view text) { return text == "true"; }

}  // namespace tess::indexing
