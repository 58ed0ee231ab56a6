// The precompiled character map of a SentencePiece normaliser: a double-array trie over
// UTF-8 byte sequences whose values point into a blob of NUL-terminated replacement strings.
// The blob is the model's own: a little-endian 32-bit trie size in bytes, the trie's
// 32-bit units, then the strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::indexing {

class Charsmap {
 public:
  // Fails with "tokenizer_json: ..." for a blob that is cut short or whose parts do not fit.
  static Result<Charsmap> parse(std::span<const uint8_t> blob);

  // Appends the normalised form of `text` to `out`: at each position the longest byte
  // sequence the map knows is replaced, any other character copied, and a byte that does
  // not start a valid UTF-8 sequence becomes U+FFFD.
  void normalize(std::string_view text, std::string& out) const;

 private:
  struct Match {
    size_t length = 0;  // 0: no rule starts here
    uint32_t value = 0;
  };
  Match longest_rule(std::string_view text, size_t pos) const;

  std::vector<uint32_t> units_;
  std::string strings_;
  // Does a rule of two or more bytes begin with (ASCII) `lead`, `next`? Most ASCII letters
  // begin rules only with a combining mark after them.
  bool may_continue(unsigned char lead, unsigned char next) const;

  // Bytes that begin some rule; text at any other byte is copied without a trie walk.
  bool starts_rule_[256] = {};
  // For a byte that begins a rule: the trie node after it, and whether it is a rule itself.
  uint32_t after_first_[256] = {};
  bool first_is_rule_[256] = {};
};

}  // namespace tess::indexing
