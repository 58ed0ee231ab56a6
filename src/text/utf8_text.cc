/*
 * Decodes UTF-8 one character at a time and builds trimming, counting and repair on that single
 * step. Each walk advances by the length decode_utf8_at returns, which is at least 1, so it ends
 * on any input.
 */
#include "text/utf8_text.h"

#include <cstdint>

#include "base/utf8.h"

namespace tess::indexing {

DecodedChar decode_utf8_at(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};
  size_t need = 0;
  char32_t value = 0;
  char32_t min_value = 0;
  // C0 and C1 could only begin overlong forms, so two-byte leads start at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
    min_value = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    min_value = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    min_value = 0x10000;
  } else {
    return {kReplacementChar, 1};
  }
  // pos + need is the index of the last byte needed. Taking one byte on failure lets the walk
  // resume at the very next one.
  if (pos + need >= text.size()) return {kReplacementChar, 1};
  for (size_t i = 1; i <= need; ++i) {
    const uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return {kReplacementChar, 1};
    value = (value << 6) | (b & 0x3F);
  }
  // E0 80 80, for example, passes the bit checks but gives 0, below the 0x800 a three-byte form
  // must reach.
  if (value < min_value || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {kReplacementChar, 1};
  }
  return {value, need + 1};
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  // Qualified on purpose: the bare name would find this function again and recurse.
  tess::append_utf8(out, c);
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const DecodedChar c = decode_utf8_at(text, begin);
    if (!is_white_space(c.value)) break;
    begin += c.length;
  }
  // Walking backwards through UTF-8 is error-prone with invalid bytes, so the end is found
  // going forwards: it is the end of the last non-space character.
  size_t end = begin;
  for (size_t pos = begin; pos < text.size();) {
    const DecodedChar c = decode_utf8_at(text, pos);
    pos += c.length;
    if (!is_white_space(c.value)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t pos = 0; pos < bytes.size();) {
    const DecodedChar c = decode_utf8_at(bytes, pos);
    // A U+FFFD properly encoded in the input has length 3 and is copied below; length 1 marks an
    // invalid byte.
    if (c.value == kReplacementChar && c.length == 1) {
      append_utf8(out, kReplacementChar);
    } else {
      out.append(bytes.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

size_t count_chars(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) pos += decode_utf8_at(text, pos).length;
  return count;
}

}  // namespace tess::indexing
