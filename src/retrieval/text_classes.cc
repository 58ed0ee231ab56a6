#include "retrieval/text_classes.h"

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
  if (std::optional<std::string_view> lowered = indexing::lower_shaped(text, buffer)) {
    return *lowered;
  }
  buffer = icu::to_lower(text);
  return buffer;
}

}  // namespace tess::retrieval
