#include "indexing/tokenizer/charsmap.h"

#include <cstring>

#include "base/utf8.h"
#include "indexing/text/utf8_text.h"

namespace tess::indexing {

namespace {

// The fields of one double-array unit.
bool has_leaf(uint32_t unit) { return ((unit >> 8) & 1) == 1; }
uint32_t value_of(uint32_t unit) { return unit & ((1u << 31) - 1); }
uint32_t label_of(uint32_t unit) { return unit & ((1u << 31) | 0xFF); }
uint32_t offset_of(uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }

}  // namespace

Result<Charsmap> Charsmap::parse(std::span<const uint8_t> blob) {
  if (blob.size() < 4) return Error::coded("tokenizer_json", "precompiled_charsmap is too short");
  const uint32_t trie_bytes = static_cast<uint32_t>(blob[0]) | static_cast<uint32_t>(blob[1]) << 8 |
                              static_cast<uint32_t>(blob[2]) << 16 |
                              static_cast<uint32_t>(blob[3]) << 24;
  if (trie_bytes % 4 != 0 || trie_bytes > blob.size() - 4 || trie_bytes == 0) {
    return Error::coded("tokenizer_json", "precompiled_charsmap trie size does not fit the blob");
  }
  Charsmap map;
  map.units_.resize(trie_bytes / 4);
  for (size_t i = 0; i < map.units_.size(); ++i) {
    const uint8_t* p = blob.data() + 4 + i * 4;
    map.units_[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  map.strings_.assign(reinterpret_cast<const char*>(blob.data()) + 4 + trie_bytes,
                      blob.size() - 4 - trie_bytes);
  if (!is_valid_utf8(map.strings_)) {
    return Error::coded("tokenizer_json", "precompiled_charsmap strings are not UTF-8");
  }
  return map;
}

Charsmap::Match Charsmap::longest_rule(std::string_view text, size_t pos) const {
  Match best;
  const size_t n_units = units_.size();
  size_t node = offset_of(units_[0]);
  for (size_t i = pos; i < text.size(); ++i) {
    const unsigned char label = static_cast<unsigned char>(text[i]);
    node ^= label;
    if (node >= n_units) break;
    const uint32_t unit = units_[node];
    if (label_of(unit) != label) break;
    node ^= offset_of(unit);
    if (node >= n_units) break;
    if (has_leaf(unit)) {
      const uint32_t value = value_of(units_[node]);
      // A value past the strings would be a broken map: treat it as no rule.
      if (value < strings_.size()) best = Match{i + 1 - pos, value};
    }
  }
  return best;
}

void Charsmap::normalize(std::string_view text, std::string& out) const {
  size_t pos = 0;
  while (pos < text.size()) {
    const Match m = longest_rule(text, pos);
    if (m.length > 0) {
      const char* s = strings_.data() + m.value;
      const void* nul = std::memchr(s, '\0', strings_.size() - m.value);
      out.append(s, nul != nullptr ? static_cast<const char*>(nul) - s
                                   : static_cast<ptrdiff_t>(strings_.size() - m.value));
      pos += m.length;
      continue;
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out.push_back(text[pos++]);
      continue;
    }
    const DecodedChar c = decode_utf8_at(text, pos);
    if (c.value == kReplacementChar && c.length == 1) {
      append_utf8(out, kReplacementChar);
    } else {
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
}

}  // namespace tess::indexing
