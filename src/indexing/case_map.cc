#include "indexing/case_map.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>

namespace tess::indexing {
namespace {

// ICU works on UTF-16; each step sizes its output with a preflight call when the first
// guess is too small.
std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out(text.size() + 1, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
      out.resize(static_cast<size_t>(length));
      return out;
    }
    if (status != U_BUFFER_OVERFLOW_ERROR) return {};
    out.assign(static_cast<size_t>(length) + 1, u'\0');
  }
  return {};
}

std::u16string lower_utf16(const std::u16string& text) {
  std::u16string out(text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                        static_cast<int32_t>(text.size()), "", &status);
    if (U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
      out.resize(static_cast<size_t>(length));
      return out;
    }
    if (status != U_BUFFER_OVERFLOW_ERROR) return text;
    out.assign(static_cast<size_t>(length) + 1, u'\0');
  }
  return text;
}

std::string utf16_to_utf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

// Three-byte code points that every lower-case mapping leaves alone.
constexpr bool caseless_bmp(char32_t c) {
  return (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x30FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFF01 && c <= 0xFF20);
}

}  // namespace

namespace {

// The three-byte character at p[i], when it is well-formed and caseless.
bool caseless_at(const unsigned char* p, size_t i, size_t n) {
  if ((p[i] & 0xF0) != 0xE0 || i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 ||
      (p[i + 2] & 0xC0) != 0x80) {
    return false;
  }
  const char32_t c = (static_cast<char32_t>(p[i] & 0x0F) << 12) |
                     (static_cast<char32_t>(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
  return caseless_bmp(c);
}

}  // namespace

CaseShape case_shape(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  bool capitals = false;
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      capitals = capitals || (b >= 'A' && b <= 'Z');
      ++i;
      continue;
    }
    if (!caseless_at(p, i, n)) return CaseShape::kOther;
    i += 3;
  }
  return capitals ? CaseShape::kAsciiCapitals : CaseShape::kUnchanged;
}

bool case_free(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') return false;
      ++i;
      continue;
    }
    if (!caseless_at(p, i, n)) return false;
    i += 3;
  }
  return true;
}

std::string to_lower_full(std::string_view text) {
  if (text.empty()) return {};
  // ASCII maps to ASCII one for one; most chunk texts take this path.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // ICU lengths are 32-bit; texts this large never reach an embedder.
  if (text.size() > static_cast<size_t>(INT32_MAX / 4)) return std::string(text);
  return utf16_to_utf8(lower_utf16(utf8_to_utf16(text)));
}

}  // namespace tess::indexing
