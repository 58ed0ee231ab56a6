/*
 * Validates, repairs, encodes and walks UTF-8 on top of the header's two decoders. Validation and
 * the lossy copies use the strict sequence step, which reports how long an ill-formed part is;
 * counting, cutting and code point extraction use the step that takes one byte per error. Encoding
 * goes through one append function, which replaces values that are not scalar.
 */
#include "base/utf8.h"

#include <cstring>

namespace tess {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most stored text is mostly ASCII.
    while (i + 8 <= n) {
      uint64_t word = 0;
      std::memcpy(&word, p + i, sizeof word);
      // The mask tests the top bit of all eight bytes at once, so byte order does not matter. A
      // hit leaves the block to the single steps below.
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    // The eight-byte steps may end exactly at `n`, and p[i] would then read past the text.
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence s = utf8_sequence_at(bytes, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::optional<size_t> utf8_error_offset(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Sequence s = utf8_sequence_at(bytes, i);
    if (!s.valid) return i;
    i += s.length;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t cp) {
  // This comes before the length is chosen, so a surrogate is written as the three bytes of
  // U+FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// `per_byte` picks the replacement rule of the header.
std::string lossy(std::string_view bytes, bool per_byte) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // A starting size, not a limit: one bad byte can become three.
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Sequence s = utf8_sequence_at(bytes, i);
    if (s.valid) {
      out.append(bytes.substr(i, s.length));
      i += s.length;
    } else {
      out.append(kReplacementUtf8);
      // For a text ending in E2 82, the subpart rule skips both bytes after one replacement; the
      // per-byte rule skips E2 and then replaces 82 too.
      i += per_byte ? 1 : s.length;
    }
  }
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) { return lossy(bytes, false); }
std::string utf8_lossy_per_byte(std::string_view bytes) { return lossy(bytes, true); }

size_t count_chars(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) pos += decode_utf8_at(text, pos).length;
  return count;
}

std::string_view first_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t taken = 0; taken < n && pos < text.size(); ++taken) {
    pos += decode_utf8_at(text, pos).length;
  }
  return text.substr(0, pos);
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  // Each character takes at least one byte, so the byte count is always enough room.
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decode_utf8_at(text, pos);
    out.push_back(c.value);
    pos += c.length;
  }
  return out;
}

std::string utf8_of(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (const char32_t c : chars) append_utf8(out, c);
  return out;
}

}  // namespace tess
