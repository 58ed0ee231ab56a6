/*
 * Finds added tokens in a text and cuts the text around them. from_json builds the list, longest
 * content first, and a table of the bytes a token can start with. split walks the text, passes
 * over bytes that start no token and asks match_at about the others. The parts it emits are byte
 * ranges that cover the text in order, without gaps or overlap; those without an id are plain
 * text.
 */
#include "indexing/tokenizer/added_tokens.h"

#include <algorithm>

#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "indexing/tokenizer/json_fields.h"
#include "wrap/icu/icu.h"

namespace tess::indexing {

namespace {

bool is_word_char(char32_t c) { return c == '_' || icu::is_alphabetic(c) || icu::is_numeric(c); }

// The character that ends just before byte `pos`.
DecodedChar char_before(std::string_view text, size_t pos) {
  // Needs pos > 0. Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: for the
  // two bytes C3 A9 and pos 2, start goes from 1 to 0.
  size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return decode_utf8_at(text, start);
}

}  // namespace

Result<AddedTokens> AddedTokens::from_json(const Json& list) {
  AddedTokens added;
  // Null means no added tokens; any other value that is not a list is an error.
  if (list.is_null()) return added;
  if (!list.is_array()) return malformed("added_tokens is not a list");
  for (const Json& item : list) {
    AddedToken t;
    TESS_ASSIGN_OR_RETURN(t.content, string_field(item, "content", "added_tokens entry"));
    TESS_ASSIGN_OR_RETURN(t.id, int_field(item, "id", "added_tokens entry"));
    TESS_ASSIGN_OR_RETURN(t.special, bool_field(item, "special", false, "added_tokens entry"));
    TESS_ASSIGN_OR_RETURN(t.single_word,
                          bool_field(item, "single_word", false, "added_tokens entry"));
    TESS_ASSIGN_OR_RETURN(t.lstrip, bool_field(item, "lstrip", false, "added_tokens entry"));
    TESS_ASSIGN_OR_RETURN(t.rstrip, bool_field(item, "rstrip", false, "added_tokens entry"));
    // Defaults to the opposite of special, which must therefore be read before it.
    TESS_ASSIGN_OR_RETURN(t.normalized,
                          bool_field(item, "normalized", !t.special, "added_tokens entry"));
    // Empty content would match everywhere with length zero, and split would never advance.
    if (t.content.empty()) continue;
    added.first_byte_[static_cast<unsigned char>(t.content[0])] = true;
    added.has_normalized_ = added.has_normalized_ || t.normalized;
    added.tokens_.push_back(std::move(t));
  }
  // match_at takes the first token that fits, so this order makes "<a><b>" win over "<a>". Being
  // stable, the sort leaves duplicates in list order, and the first one listed is found.
  std::stable_sort(
      added.tokens_.begin(), added.tokens_.end(),
      [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
  return added;
}

std::unordered_set<int64_t> AddedTokens::special_ids() const {
  std::unordered_set<int64_t> ids;
  for (const AddedToken& t : tokens_) {
    if (t.special) ids.insert(t.id);
  }
  return ids;
}

std::optional<int64_t> AddedTokens::id_of(std::string_view content) const {
  for (const AddedToken& t : tokens_) {
    if (t.content == content) return t.id;
  }
  return std::nullopt;
}

std::optional<AddedTokens::Match> AddedTokens::match_at(std::string_view text, size_t pos,
                                                        bool normalized) const {
  for (const AddedToken& t : tokens_) {
    if (t.normalized != normalized || text.compare(pos, t.content.size(), t.content) != 0) {
      continue;
    }
    const size_t end = pos + t.content.size();
    // "cat" is refused in "cats" because a word character follows. The search then goes on to the
    // later tokens, which may still fit here.
    if (t.single_word) {
      if (pos > 0 && is_word_char(char_before(text, pos).value)) continue;
      if (end < text.size() && is_word_char(decode_utf8_at(text, end).value)) continue;
    }
    return Match{pos, end, &t};
  }
  return std::nullopt;
}

void AddedTokens::split(std::string_view text, bool normalized, std::vector<TextPart>& out) const {
  out.clear();
  size_t copied = 0;  // text before this offset is already in `out`
  size_t pos = 0;
  while (pos < text.size()) {
    // The table covers normalized and other tokens alike, so a hit only means that match_at is
    // worth calling.
    if (!first_byte_[static_cast<unsigned char>(text[pos])]) {
      ++pos;
      continue;
    }
    const std::optional<Match> m = match_at(text, pos, normalized);
    if (!m) {
      ++pos;
      continue;
    }
    size_t begin = m->begin;
    size_t end = m->end;
    if (m->token->lstrip) {
      // Stops at `copied`, so space already given to the previous token is not taken twice. If
      // "<m>" strips both sides, "a <m> b" matches at 2 to 5 and widens to 1 to 6, leaving "a" and
      // "b" as plain parts.
      while (begin > copied) {
        const DecodedChar c = char_before(text, begin);
        if (!is_white_space(c.value)) break;
        begin -= c.length;
      }
    }
    if (m->token->rstrip) {
      while (end < text.size()) {
        const DecodedChar c = decode_utf8_at(text, end);
        if (!is_white_space(c.value)) break;
        end += c.length;
      }
    }
    if (begin > copied) out.push_back({copied, begin, std::nullopt});
    out.push_back({begin, end, m->token->id});
    copied = end;
    pos = end;
  }
  if (copied < text.size()) out.push_back({copied, text.size(), std::nullopt});
}

}  // namespace tess::indexing
