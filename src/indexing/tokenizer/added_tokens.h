// The added tokens of a tokenizer file (the special tokens <s>, </s>, <unk>, <pad>, <mask>
// and any others): found in the text before normalisation, or after it for tokens marked
// "normalized", and given their own ids instead of going through the subword model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tess::indexing {

struct AddedToken {
  std::string content;
  int64_t id = 0;
  bool special = false;
  bool single_word = false;  // matches only with no word character on either side
  bool lstrip = false;       // takes the white space on its left with it
  bool rstrip = false;       // takes the white space on its right with it
  bool normalized = false;   // matched in normalised text
};

// A cut of the text: either a token id or a range of text left to the model.
struct TextPart {
  size_t begin = 0;
  size_t end = 0;
  std::optional<int64_t> token;
};

class AddedTokens {
 public:
  // `list` is the file's "added_tokens" value (null or a list).
  static Result<AddedTokens> from_json(const Json& list);

  // Cuts valid UTF-8 `text` at the tokens of the given kind (normalized or not), leftmost
  // first, the longest token at a position winning. `out` is replaced.
  void split(std::string_view text, bool normalized, std::vector<TextPart>& out) const;

  bool has_normalized() const { return has_normalized_; }
  std::unordered_set<int64_t> special_ids() const;
  std::optional<int64_t> id_of(std::string_view content) const;

 private:
  struct Match {
    size_t begin = 0;
    size_t end = 0;
    const AddedToken* token = nullptr;
  };
  std::optional<Match> match_at(std::string_view text, size_t pos, bool normalized) const;

  std::vector<AddedToken> tokens_;  // longest content first
  bool first_byte_[256] = {};
  bool has_normalized_ = false;
};

}  // namespace tess::indexing
