#include "indexing/case_map.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"

namespace tess::indexing {
namespace {

// Most texts read here are ASCII (chunk texts, queries): their runs are taken eight bytes at
// a time.
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr uint64_t kEachByte = 0x0101010101010101ULL;

uint64_t load8(const unsigned char* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of each of eight ASCII bytes that is 'A'..'Z': a byte's high bit is set by
// adding 0x80 - 'A' when it is at least 'A', and by adding 0x80 - 'Z' - 1 when it is beyond
// 'Z'; no sum carries into the next byte, since every byte is below 0x80.
uint64_t ascii_capitals8(uint64_t word) {
  const uint64_t at_least_a = word + (0x80 - 'A') * kEachByte;
  const uint64_t beyond_z = word + (0x80 - 'Z' - 1) * kEachByte;
  return at_least_a & ~beyond_z & kHighBits;
}

// Whether the character whose bytes start at `p` (with `left` bytes from there to the end of
// the text) is well-formed and caseless; caseless characters all take three bytes. Decoded
// in place: a malformed or overlong sequence, or a surrogate, decodes below U+2000 or into
// no caseless block, so it is refused with the cased characters.
inline bool caseless_at(const unsigned char* p, size_t left) {
  if (left < 3 || (p[0] & 0xF0) != 0xE0 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) {
    return false;
  }
  // Lead bytes E5..E9 hold U+5000..U+9FFF, all ideographs: most of a Chinese text.
  if (static_cast<unsigned>(p[0] - 0xE5) <= 0xE9 - 0xE5) return true;
  const char32_t c =
      (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | char32_t{p[2] & 0x3Fu};
  return caseless_bmp(c);
}

// The one walk over a text that every function here makes: ASCII eight bytes at a time
// where it can, each other character tested by caseless_at. `ascii8(i, word)` takes eight
// ASCII bytes at `i`, `ascii(i)` one, `caseless(i)` a caseless character's three; the walk
// stops with false at the first character that is neither, or when a callback says so.
template <typename Ascii8, typename Ascii, typename Caseless>
bool walk(std::string_view text, Ascii8&& ascii8, Ascii&& ascii, Caseless&& caseless) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      const uint64_t word = load8(p + i);
      if ((word & kHighBits) == 0) {
        if (!ascii8(i, word)) return false;
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      if (!ascii(i)) return false;
      ++i;
      continue;
    }
    // A run of ideographs stays in this loop until its next ASCII byte.
    do {
      if (!caseless_at(p + i, n - i)) return false;
      caseless(i);
      i += 3;
    } while (i < n && p[i] >= 0x80);
  }
  return true;
}

bool is_capital(unsigned char b) { return b >= 'A' && b <= 'Z'; }

}  // namespace

bool lowers_as_ascii(std::string_view text) {
  return walk(
      text, [](size_t, uint64_t) { return true; }, [](size_t) { return true; }, [](size_t) {});
}

bool has_char_lowering_to_ascii(std::string_view text) {
  return text.find("\u0130") != std::string_view::npos ||
         text.find("\u212A") != std::string_view::npos;
}

bool case_free(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // A letter's byte with 0x20 set is 'a'..'z': the capitals of the word so set, lowered.
  return walk(
      text, [](size_t, uint64_t word) { return ascii_capitals8(word & ~(0x20 * kEachByte)) == 0; },
      [&](size_t i) { return !is_capital(p[i] & ~0x20); }, [](size_t) {});
}

bool lower_shaped_into(std::string_view text, char* out) {
  // Lowered in place, the caseless characters need no copying.
  const bool in_place = out == text.data();
  return walk(
      text,
      [&](size_t i, uint64_t word) {
        const uint64_t lowered = word | (ascii_capitals8(word) >> 2);
        std::memcpy(out + i, &lowered, sizeof lowered);
        return true;
      },
      [&](size_t i) {
        out[i] = ascii_lower(text[i]);
        return true;
      },
      [&](size_t i) {
        if (!in_place) std::memcpy(out + i, text.data() + i, 3);
      });
}

std::optional<std::string_view> lower_shaped(std::string_view text, std::string& buffer) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Read up to the first capital; from there the text is copied and lowered in place.
  size_t first = text.size();
  const bool shaped = walk(
      text,
      [&](size_t i, uint64_t word) {
        const uint64_t capitals = ascii_capitals8(word);
        if (capitals == 0) return true;
        first = i + static_cast<size_t>(std::countr_zero(capitals)) / 8;  // little-endian load
        return false;
      },
      [&](size_t i) {
        if (!is_capital(p[i])) return true;
        first = i;
        return false;
      },
      [](size_t) {});
  if (first == text.size()) {
    if (!shaped) return std::nullopt;
    return text;
  }
  buffer.assign(text);
  const std::string_view rest = std::string_view(buffer).substr(first);
  if (!lower_shaped_into(rest, buffer.data() + first)) return std::nullopt;
  return std::string_view(buffer);
}

}  // namespace tess::indexing
