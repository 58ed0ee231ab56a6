#include "llm/internal/text.h"

#include "text/utf8_text.h"
#include "wrap/icu/icu.h"

namespace tess::llm::internal {

std::string_view trim_space(std::string_view text) { return indexing::trim_white_space(text); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    const unsigned char byte = static_cast<unsigned char>(bytes[pos]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    const indexing::DecodedChar c = indexing::decode_utf8_at(bytes, pos);
    indexing::append_utf8(out, c.value);
    pos += c.length;
  }
  return out;
}

std::string lower(std::string_view text) { return icu::to_lower(lossy_utf8(text)); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

uint64_t char_count(std::string_view text) { return indexing::count_chars(text); }

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string_view error_code_of(std::string_view error_text) {
  return trim_space(error_text.substr(0, error_text.find(':')));
}

uint64_t millis_between(Clock::time_point start, Clock::time_point now) {
  if (now <= start) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace tess::llm::internal
