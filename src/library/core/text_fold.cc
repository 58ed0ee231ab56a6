/*
 * Makes arbitrary bytes valid UTF-8 and lower-cases valid text; a raw name has to pass through
 * utf8_replacing before fold_lower.
 */
#include "library/core/text_fold.h"

#include <algorithm>

#include "parsing/core/utf8.h"
#include "text/utf8_text.h"
#include "wrap/icu/icu.h"

namespace tess::library {

std::string utf8_replacing(std::string_view bytes) {
  if (parsing::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // U+FFFD takes three bytes in place of one, so 8 spare bytes cover four replacements before the
  // string must grow.
  out.reserve(bytes.size() + 8);
  for (size_t pos = 0; pos < bytes.size();) {
    const indexing::DecodedChar c = indexing::decode_utf8_at(bytes, pos);
    indexing::append_utf8(out, c.value);
    pos += c.length;
  }
  return out;
}

std::string fold_lower(std::string_view valid_utf8) {
  const bool ascii = std::all_of(valid_utf8.begin(), valid_utf8.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return icu::to_lower(valid_utf8);
  std::string out(valid_utf8);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tess::library
