#include "retrieval/text_classes.h"

#include <algorithm>

#include "indexing/case_map.h"
#include "text/utf8_text.h"
#include "wrap/icu/icu.h"

namespace tess::retrieval {

bool is_alphanumeric(char32_t c) {
  // Query texts are mostly ASCII; the property lookups are only needed beyond it.
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return icu::is_alphabetic(c) || icu::is_numeric(c);
}

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    const indexing::DecodedChar c = indexing::decode_utf8_at(utf8, pos);
    out.push_back(c.value);
    pos += c.length;
  }
  return out;
}

std::string utf8_of(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) indexing::append_utf8(out, c);
  return out;
}

std::string lower_text(std::string_view text) { return indexing::to_lower_full(text); }

std::string_view lower_text_view(std::string_view text, std::string& buffer) {
  switch (indexing::case_shape(text)) {
    case indexing::CaseShape::kUnchanged:
      return text;
    case indexing::CaseShape::kAsciiCapitals:
      buffer.resize(text.size());
      std::transform(text.begin(), text.end(), buffer.begin(), indexing::lower_ascii);
      return buffer;
    case indexing::CaseShape::kOther:
      break;
  }
  buffer = indexing::to_lower_full(text);
  return buffer;
}

size_t char_count(std::string_view text) { return indexing::count_chars(text); }

std::string truncate_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t taken = 0; taken < n && pos < text.size(); ++taken) {
    pos += indexing::decode_utf8_at(text, pos).length;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace tess::retrieval
