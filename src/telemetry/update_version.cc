#include "telemetry/update_version.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "config/shell_config.h"

namespace tess::telemetry {
namespace {

// Unicode white space as UTF-8: the ASCII and Latin-1 blanks, and the U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000 spaces.
size_t white_prefix(std::string_view s) {
  const unsigned char c0 = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (s.size() >= 2 && c0 == 0xC2) {
    const unsigned char c1 = static_cast<unsigned char>(s[1]);
    if (c1 == 0x85 || c1 == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    const unsigned char c1 = static_cast<unsigned char>(s[1]);
    const unsigned char c2 = static_cast<unsigned char>(s[2]);
    if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;
    if (c0 == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
      return 3;
    }
    if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
    if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
  }
  return 0;
}

size_t white_suffix(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (white_prefix(tail) == len) return len;
  }
  return 0;
}

std::string_view trim_white(std::string_view s) {
  while (size_t n = white_prefix(s)) s.remove_prefix(n);
  while (size_t n = white_suffix(s)) s.remove_suffix(n);
  return s;
}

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
  text = trim_white(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<uint64_t> numbers;
  size_t start = 0;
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
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const uint64_t x = i < a.size() ? a[i] : 0;
    const uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string current_version_text() { return config::semver_text(config::package_info().version); }

}  // namespace tess::telemetry
