#include "retrieval/text_classes.h"

#include <algorithm>

#include "base/ascii.h"
#include "indexing/case_map.h"
#include "wrap/icu/icu.h"

namespace tess::retrieval {

bool is_alphanumeric(char32_t c) {
  // Query texts are mostly ASCII; the property lookups are only needed beyond it.
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return icu::is_alphabetic(c) || icu::is_numeric(c);
}

std::string_view lower_text_view(std::string_view text, std::string& buffer) {
  switch (indexing::case_shape(text)) {
    case indexing::CaseShape::kUnchanged:
      return text;
    case indexing::CaseShape::kAsciiCapitals:
      buffer.resize(text.size());
      std::transform(text.begin(), text.end(), buffer.begin(),
                     [](char c) { return ascii_lower(c); });
      return buffer;
    case indexing::CaseShape::kOther:
      break;
  }
  buffer = icu::to_lower(text);
  return buffer;
}

}  // namespace tess::retrieval
