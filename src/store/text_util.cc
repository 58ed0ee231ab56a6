#include "store/text_util.h"

#include <cstdint>

namespace tess::store {
namespace {

// At `i`: the length of the valid UTF-8 sequence starting there (valid true), or of the
// maximal invalid prefix that one U+FFFD stands for (valid false), as the Unicode standard
// recommends and the WHATWG decoder does.
struct Sequence {
  size_t length;
  bool valid;
};

Sequence sequence_at(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) return {1, true};
  size_t len = 0;
  uint8_t lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;  // no overlong forms
    if (b0 == 0xed) hi = 0x9f;  // no surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return {k, false};
    const uint8_t b = byte(i + k);
    const bool in_range = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xbf);
    if (!in_range) return {k, false};
  }
  return {len, true};
}

size_t valid_sequence_length(std::string_view s, size_t i) {
  const Sequence seq = sequence_at(s, i);
  return seq.valid ? seq.length : 0;
}

// Decodes the valid sequence at `i` of length `len`.
char32_t decode(std::string_view s, size_t i, size_t len) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  if (len == 1) return byte(i);
  char32_t cp = byte(i) & (0x7f >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (byte(i + k) & 0x3f);
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const Sequence seq = sequence_at(bytes, i);
    if (seq.valid) {
      out.append(bytes.substr(i, seq.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += seq.length;
  }
  return out;
}

std::optional<size_t> utf8_error_offset(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t len = valid_sequence_length(bytes, i);
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t len = valid_sequence_length(text, begin);
    if (len == 0 || !is_white_space(decode(text, begin, len))) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xc0) == 0x80) --start;
    const size_t len = valid_sequence_length(text, start);
    if (len != end - start || !is_white_space(decode(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tess::store
