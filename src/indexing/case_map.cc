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

}  // namespace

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
