#include "parsing/text_decoding.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/diag.h"
#include "base/utf8.h"
#include "wrap/icu/icu.h"

namespace tess::parsing {
namespace {

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// The two GB18030 lookup tables of the Encoding Standard: the two-byte index (pointer =
// (lead - 0x81) * 190 + trail offset) and the four-byte BMP ranges (pointers 0..39419).
// They are taken once from ICU's GB18030-2005 converter, which they equal except for
// 0xA3 0xA0, which the web maps to U+3000 rather than the private-use U+E5E5.
struct Gb18030Tables {
  static constexpr size_t kTwoByte = 126 * 190;
  static constexpr size_t kFourByteBmp = 39420;
  std::vector<char32_t> two_byte = std::vector<char32_t>(kTwoByte, 0);
  std::vector<char32_t> four_byte = std::vector<char32_t>(kFourByteBmp, 0);
};

std::unique_ptr<Gb18030Tables> build_gb18030_tables() {
  auto tables = std::make_unique<Gb18030Tables>();
  Result<icu::Converter> cnv = icu::Converter::open("gb18030");
  if (!cnv.ok()) {
    // Without ICU's data every multi-byte sequence decodes to U+FFFD; text still loads.
    diag("decoding", "GB18030 converter unavailable: " + cnv.error().message());
    return tables;
  }
  for (size_t pointer = 0; pointer < Gb18030Tables::kTwoByte; ++pointer) {
    const auto lead = static_cast<char>(0x81 + pointer / 190);
    const size_t offset = pointer % 190;
    const auto trail = static_cast<char>(offset < 0x3F ? offset + 0x40 : offset + 0x41);
    const char bytes[2] = {lead, trail};
    const std::optional<std::u32string> cp = cnv->decode_strict(std::string_view(bytes, 2));
    if (cp && cp->size() == 1) tables->two_byte[pointer] = (*cp)[0];
  }
  tables->two_byte[6555] = 0x3000;
  // The ranges are piecewise linear in the pointer, so a pointer ICU leaves unmapped
  // continues the run of the pointer before it.
  char32_t previous = 0x0080 - 1;
  for (size_t pointer = 0; pointer < Gb18030Tables::kFourByteBmp; ++pointer) {
    const char bytes[4] = {
        static_cast<char>(0x81 + pointer / 12600), static_cast<char>(0x30 + (pointer / 1260) % 10),
        static_cast<char>(0x81 + (pointer / 10) % 126), static_cast<char>(0x30 + pointer % 10)};
    const std::optional<std::u32string> cp = cnv->decode_strict(std::string_view(bytes, 4));
    char32_t value = previous + 1;
    if (cp && cp->size() == 1) value = (*cp)[0];
    tables->four_byte[pointer] = value;
    previous = value;
  }
  tables->four_byte[7457] = 0xE7C7;
  return tables;
}

const Gb18030Tables& gb18030_tables() {
  static const std::unique_ptr<Gb18030Tables> tables = build_gb18030_tables();
  return *tables;
}

char32_t gb18030_ranges_code_point(uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer >= 189000) return 0x10000 + (pointer - 189000);
  return gb18030_tables().four_byte[pointer];
}

void emit(std::string& out, char32_t cp) { append_utf8(out, cp); }

constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

// The Encoding Standard's UTF-8 decoder replaces each maximal subpart, as utf8_lossy does.
std::string decode_utf8(std::string_view bytes) { return utf8_lossy(bytes); }

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  char32_t lead_surrogate = 0;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const auto b0 = static_cast<uint8_t>(bytes[i]);
    const auto b1 = static_cast<uint8_t>(bytes[i + 1]);
    const char32_t unit = big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0;
    if (lead_surrogate != 0) {
      const char32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        emit(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      emit(out, kReplacementChar);  // the unit itself is examined afresh below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      emit(out, kReplacementChar);
    } else {
      emit(out, unit);
    }
  }
  // A dangling lead byte or lead surrogate at the end stands for one replacement.
  if (i < bytes.size() || lead_surrogate != 0) emit(out, kReplacementChar);
  return out;
}

std::string decode_gb18030(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  // The standard's decoder "prepends" bytes back to the input after an error; walking an
  // index that moves back achieves the same, since no byte is ever prepended twice.
  uint8_t first = 0;
  uint8_t second = 0;
  uint8_t third = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[i++]);
    if (third != 0) {
      if (b < 0x30 || b > 0x39) {
        i -= 3;  // second, third and this byte are read again; first alone is dropped
        first = second = third = 0;
        emit(out, kReplacementChar);
        continue;
      }
      const uint32_t pointer = ((first - 0x81u) * (10 * 126 * 10)) +
                               ((second - 0x30u) * (10 * 126)) + ((third - 0x81u) * 10) +
                               (b - 0x30u);
      first = second = third = 0;
      const char32_t cp = gb18030_ranges_code_point(pointer);
      emit(out, cp == 0 ? kReplacementChar : cp);
      continue;
    }
    if (second != 0) {
      if (b >= 0x81 && b <= 0xFE) {
        third = b;
        continue;
      }
      i -= 2;  // second and this byte are read again
      first = second = 0;
      emit(out, kReplacementChar);
      continue;
    }
    if (first != 0) {
      if (b >= 0x30 && b <= 0x39) {
        second = b;
        continue;
      }
      const uint8_t lead = first;
      first = 0;
      char32_t cp = 0;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) {
        const uint8_t offset = b < 0x7F ? 0x40 : 0x41;
        cp = gb18030_tables().two_byte[(lead - 0x81u) * 190 + (b - offset)];
      }
      if (cp != 0) {
        emit(out, cp);
        continue;
      }
      if (b < 0x80) --i;  // an ASCII byte after a bad lead is kept
      emit(out, kReplacementChar);
      continue;
    }
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b == 0x80) {
      emit(out, 0x20AC);
    } else if (b <= 0xFE) {
      first = b;
    } else {
      emit(out, kReplacementChar);
    }
  }
  if (first != 0 || second != 0 || third != 0) emit(out, kReplacementChar);
  return out;
}

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x80 && b <= 0x9F) {
      emit(out, kWindows1252High[b - 0x80]);
    } else {
      emit(out, b);
    }
  }
  return out;
}

std::string decode_text_bytes(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (starts_with(bytes, "\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
  if (starts_with(bytes, "\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (starts_with(bytes, "\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return decode_gb18030(bytes);
}

std::string decode_rtf_bytes(std::string_view bytes) {
  if (bytes.size() > 2 && starts_with(bytes, "\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
  if (starts_with(bytes, "\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (starts_with(bytes, "\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return decode_windows_1252(bytes);
}

}  // namespace tess::parsing
