/*
 * Decodes a blob holding a byte trie and its replacement strings, then rewrites text by the
 * longest rule found at a position. Parsing checks the sizes, copies both parts out of the blob
 * and fills three per-byte tables from the trie's root. Rewriting consults those tables first, so
 * a trie walk starts only where a rule can match. A match carries an offset into the strings, and
 * text outside matches is copied in runs.
 */
#include "indexing/tokenizer/charsmap.h"

#include <cstring>

#include "base/utf8.h"

namespace tess::indexing {

namespace {

// The fields of one double-array unit.
bool has_leaf(uint32_t unit) { return ((unit >> 8) & 1) == 1; }
uint32_t value_of(uint32_t unit) { return unit & ((1u << 31) - 1); }
// Bit 31 stays in the label, so a unit with that bit set equals no byte and stops a walk.
uint32_t label_of(uint32_t unit) { return unit & ((1u << 31) | 0xFF); }
// Bit 9 scales the offset: (1 << 9) >> 6 is 8, so an upper field of 5 gives 5 with the bit clear
// and 5 << 8 = 1280 with it set.
uint32_t offset_of(uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }

}  // namespace

Result<Charsmap> Charsmap::parse(std::span<const uint8_t> blob) {
  if (blob.size() < 4) return Error::coded("tokenizer_json", "precompiled_charsmap is too short");
  const uint32_t trie_bytes = static_cast<uint32_t>(blob[0]) | static_cast<uint32_t>(blob[1]) << 8 |
                              static_cast<uint32_t>(blob[2]) << 16 |
                              static_cast<uint32_t>(blob[3]) << 24;
  // The length check above keeps blob.size() - 4 from wrapping. An empty trie is refused because
  // units_[0] is read below and in longest_rule.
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
  const size_t root = offset_of(map.units_[0]);
  for (uint32_t b = 0; b < 256; ++b) {
    const size_t node = root ^ b;
    map.starts_rule_[b] = node < map.units_.size() && label_of(map.units_[node]) == b;
    if (!map.starts_rule_[b]) continue;
    // Stored with the offset already applied, so may_continue needs just one XOR with the next
    // byte to reach the child.
    map.after_first_[b] = static_cast<uint32_t>(node ^ offset_of(map.units_[node]));
    map.first_is_rule_[b] = has_leaf(map.units_[node]);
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
    // This position serves two uses: the value unit sits at it when the leaf bit is set, and a
    // child sits at it XOR the child's label.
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

// Meaningful only when starts_rule_[lead] is true; after_first_ stays 0 for other bytes.
bool Charsmap::may_continue(unsigned char lead, unsigned char next) const {
  const size_t node = after_first_[lead] ^ next;
  return node < units_.size() && label_of(units_[node]) == next;
}

void Charsmap::normalize(std::string_view text, std::string& out) const {
  // Text no rule changes is copied in runs, not character by character.
  size_t copy_from = 0;
  auto flush = [&](size_t to) { out.append(text.substr(copy_from, to - copy_from)); };
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    const bool walk =
        starts_rule_[lead] &&
        (lead >= 0x80 || first_is_rule_[lead] ||
         (pos + 1 < text.size() && may_continue(lead, static_cast<unsigned char>(text[pos + 1]))));
    if (walk) {
      // Rules are tried before the UTF-8 check below, so a rule can also consume malformed bytes.
      const Match m = longest_rule(text, pos);
      if (m.length > 0) {
        flush(pos);
        const char* s = strings_.data() + m.value;
        // longest_rule lets through only values below strings_.size(), so at least one byte is
        // searched. A last string without a NUL runs to the end of strings_.
        const void* nul = std::memchr(s, '\0', strings_.size() - m.value);
        out.append(s, nul != nullptr ? static_cast<const char*>(nul) - s
                                     : static_cast<ptrdiff_t>(strings_.size() - m.value));
        pos += m.length;
        copy_from = pos;
        continue;
      }
    }
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Sequence seq = utf8_sequence_at(text, pos);
    if (!seq.valid) {
      flush(pos);
      append_utf8(out, kReplacementChar);
      // Only one byte is consumed, so the next one is examined afresh and may start a rule or a
      // valid character.
      copy_from = pos + 1;
      pos += 1;
      continue;
    }
    pos += seq.length;
  }
  flush(pos);
}

}  // namespace tess::indexing
