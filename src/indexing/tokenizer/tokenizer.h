// The subword tokenizer of the local embedding model: loads a tokenizer.json file (the
// format the model's files ship in) and turns text into the model's input ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::indexing {

struct Encoding {
  std::vector<int64_t> ids;
  std::vector<int64_t> type_ids;        // all 0 for a single sequence
  std::vector<int64_t> attention_mask;  // all 1 (no padding is added by encode)
};

// Cheap to copy: the loaded state is shared and immutable, so encode is thread-safe.
class Tokenizer {
 public:
  // Parses the tokenizer.json format. Error texts name what is unsupported or malformed.
  static Result<Tokenizer> from_json(std::string_view tokenizer_json);

  // Normalises, pre-tokenises and splits the text into pieces, adds the special tokens of
  // the post-processor when `add_special_tokens`, then truncates to max_length() tokens.
  Result<Encoding> encode(std::string_view text, bool add_special_tokens = true) const;

  // The file's truncation.max_length, else 512.
  size_t max_length() const;
  std::optional<int64_t> pad_id() const;

  struct State;

 private:
  explicit Tokenizer(std::shared_ptr<const State> state);
  std::shared_ptr<const State> state_;
};

}  // namespace tess::indexing
