/*
 * Converts bytes to base64 text and back for two alphabets through one shared encoder and one
 * shared decoder. The public functions only choose the alphabet or its reverse table and whether
 * padding is used. Decoding checks the length first, then each symbol, and last the leftover bits,
 * so input with several faults reports the first one met in that order.
 */
#include "wrap/crypto/base64.h"

#include <array>

namespace tess::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xff;

// Builds the reverse of an alphabet with an entry for each byte value, so decode can index it with
// any input byte. Symbol values stop at 63, so kInvalid cannot be mistaken for one.
constexpr std::array<uint8_t, 256> make_table(const char* alphabet) {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> kTable = make_table(kAlphabet);
constexpr std::array<uint8_t, 256> kUrlTable = make_table(kUrlAlphabet);

Error invalid_symbol(const char* kind, char c, size_t offset) {
  return Error::text(std::string(kind) + " " + std::to_string(static_cast<uint8_t>(c)) +
                     ", offset " + std::to_string(offset) + ".");
}

std::string encode(std::span<const uint8_t> bytes, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols. Without padding this may
  // reserve slightly too much.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain and are placed at the top of the 24-bit group with zeros below. For
    // "f" (0x66) the symbols are 25 and 32, "Zg", followed by "==" when padded.
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) {
      out.push_back(alphabet[(v >> 6) & 63]);
    } else if (pad) {
      out.push_back('=');
    }
    if (pad) out.push_back('=');
  }
  return out;
}

// `padded`: the standard form, whole groups of four with "=" at the end; otherwise no "="
// at all and a last group of two or three symbols.
Result<std::vector<uint8_t>> decode(std::string_view text, const std::array<uint8_t, 256>& table,
                                    bool padded) {
  // A last group of one symbol carries 6 bits, too few for a byte, so it is wrong in both forms.
  if (text.size() % 4 != 0 && (padded || text.size() % 4 == 1)) {
    return Error::text("Invalid input length.");
  }
  size_t padding = 0;
  if (padded && !text.empty() && text.back() == '=') {
    // Reading the second last character is in range, because a non-empty padded text has at least
    // four characters here.
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  const size_t data_len = text.size() - padding;

  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    const uint8_t v = table[static_cast<uint8_t>(text[i])];
    if (v == kInvalid) {
      // Neither table contains "=", so one that was not counted as padding ends up here, such as
      // the second character of "Z===".
      if (text[i] == '=') return Error::text("Invalid padding");
      return invalid_symbol("Invalid symbol", text[i], i);
    }
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Drops the bits already output, so acc holds just the leftover bits and the final check can
      // compare it with zero.
      acc &= (1u << bits) - 1;
    }
  }
  // A canonical encoding leaves the bits below the last whole byte at zero.
  if (bits > 0 && acc != 0) {
    // In "Zh==" the symbols 25 and 33 give the byte 0x66 and leave the four bits 0001, so "h" is
    // reported at offset 1.
    return invalid_symbol("Invalid last symbol", text[data_len - 1], data_len - 1);
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) { return encode(bytes, kAlphabet, true); }

Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
  return decode(text, kTable, true);
}

std::string base64url_encode(std::span<const uint8_t> bytes) {
  return encode(bytes, kUrlAlphabet, false);
}

Result<std::vector<uint8_t>> base64url_decode(std::string_view text) {
  return decode(text, kUrlTable, false);
}

}  // namespace tess::crypto
