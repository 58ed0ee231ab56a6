// The one definition of UTF-8 the whole system uses: stepping through text one scalar value
// at a time, strict validation (no overlong forms, no surrogates, nothing above U+10FFFF),
// encoding, and the two lossy decodings, whose replacement rules stored forms depend on. Kept
// in base so the wrappers, the readers and every area apply the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tess {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The sequence that starts at a byte. Well-formed: its scalar value and length (1 to 4).
// Ill-formed (overlong, surrogate, above U+10FFFF, stray continuation byte, truncated):
// value U+FFFD, valid false, and the length of its maximal subpart (1 to 3 bytes).
struct Utf8Sequence {
  char32_t value = kReplacementChar;
  size_t length = 1;
  bool valid = false;
};

// `pos` < text.size().
inline Utf8Sequence utf8_sequence_at(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need = 0;
  char32_t value = 0;
  uint8_t lo = 0x80;  // allowed range of the second byte
  uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (pos + k >= text.size()) return {kReplacementChar, k, false};
    const uint8_t b = byte(pos + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {kReplacementChar, k, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, need + 1, true};
}

// One step of a walk in which every invalid byte reads as U+FFFD and counts one character:
// the rule of character counts, cuts, the folder scan and the provider texts.
struct DecodedChar {
  char32_t value = 0;
  size_t length = 1;
};

// The character at `pos` (< text.size()): a well-formed sequence, or U+FFFD for one byte.
inline DecodedChar decode_utf8_at(std::string_view text, size_t pos) {
  const Utf8Sequence s = utf8_sequence_at(text, pos);
  if (!s.valid) return {kReplacementChar, 1};
  return {s.value, s.length};
}

bool is_valid_utf8(std::string_view bytes);

// The byte offset of the first ill-formed sequence; nothing when the text is valid.
std::optional<size_t> utf8_error_offset(std::string_view bytes);

// Appends the UTF-8 form of `cp`; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// `bytes` with one U+FFFD for each maximal ill-formed subpart, as the Unicode standard
// recommends and WHATWG decoders do; paths, JSON strings and decoded documents use it.
std::string utf8_lossy(std::string_view bytes);
// `bytes` with one U+FFFD for each byte that does not start a well-formed sequence, the rule
// of `decode_utf8_at`, so an invalid byte counts as one character.
std::string utf8_lossy_per_byte(std::string_view bytes);

// Characters of `text`, an invalid byte counting one.
size_t count_chars(std::string_view text);
// The first `n` characters of `text` (all of it when shorter); a view into `text`.
std::string_view first_chars(std::string_view text, size_t n);

// The scalar values of `text`, an invalid byte reading as U+FFFD.
std::u32string code_points(std::string_view text);
// The UTF-8 form of scalar values (a surrogate or a value past U+10FFFF as U+FFFD).
std::string utf8_of(std::u32string_view chars);

}  // namespace tess
