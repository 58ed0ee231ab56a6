/*
 * Converts between UTF-8 bytes and scalar values and cuts, counts, trims and lower-cases text by
 * character. The decoding loops advance by the byte length of each decoded character, so a cut
 * lands on a character boundary.
 */
#include "conversations/text_chars.h"

#include "text/utf8_text.h"
#include "wrap/icu/icu.h"

namespace tess::conversations {

std::u32string to_chars(std::string_view text) {
  std::u32string out;
  // A character takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const indexing::DecodedChar c = indexing::decode_utf8_at(text, pos);
    out.push_back(c.value);
    pos += c.length;
  }
  return out;
}

std::string from_chars(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) indexing::append_utf8(out, c);
  return out;
}

std::string_view first_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  // Stops at n characters or at the end of the text, whichever comes first; n = 0 gives an empty
  // view.
  for (size_t taken = 0; taken < n && pos < text.size(); ++taken) {
    pos += indexing::decode_utf8_at(text, pos).length;
  }
  return text.substr(0, pos);
}

size_t char_count(std::string_view text) { return indexing::count_chars(text); }

std::string_view trim_space(std::string_view text) { return indexing::trim_white_space(text); }

std::string lower(std::string_view text) { return icu::to_lower(text); }

}  // namespace tess::conversations
