/*
 * Turns a version text into a list of numbers and compares two such lists position by position;
 * the first difference decides. No text is rejected, as a part that cannot be read as a number
 * counts 0.
 */
#include "telemetry/update_version.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "base/unicode_space.h"
#include "config/shell_config.h"

namespace tess::telemetry {
namespace {

uint64_t part_value(std::string_view part) {
  if (part.empty()) return 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  return ec == std::errc() && end == part.data() + part.size() ? value : 0;
}

std::vector<uint64_t> version_numbers(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<uint64_t> numbers;
  size_t start = 0;
  // The loop goes one step past the end to store the last part: "1.2." gives 1, 2, 0 and an empty
  // text a single 0.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-' || text[i] == '+') {
      numbers.push_back(part_value(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return numbers;
}

}  // namespace

bool version_is_newer(std::string_view candidate, std::string_view baseline) {
  const std::vector<uint64_t> a = version_numbers(candidate);
  const std::vector<uint64_t> b = version_numbers(baseline);
  // "1.2.3-beta.1" gives 1, 2, 3, 0, 1 and so is newer than "1.2.3", whose missing fifth number
  // counts 0.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const uint64_t x = i < a.size() ? a[i] : 0;
    const uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string current_version_text() { return config::semver_text(config::package_info().version); }

}  // namespace tess::telemetry
