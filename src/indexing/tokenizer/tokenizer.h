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
  // Parses the tokenizer.json format: a Unigram model; normalisers Precompiled, NFC, NFD,
  // NFKC, NFKD, Replace, Strip, Lowercase and Sequence; pre-tokenisers Metaspace,
  // WhitespaceSplit, Split and Sequence; post-processors TemplateProcessing,
  // RobertaProcessing and BertProcessing. Errors: "tokenizer_json: <what is malformed>"
  // and "tokenizer_unsupported: <the part and its type>".
  static Result<Tokenizer> from_json(std::string_view tokenizer_json);

  // Finds the added tokens, normalises and pre-tokenises the rest and cuts it into pieces,
  // then keeps at most max_length() tokens, the special tokens of the post-processor (when
  // `add_special_tokens`) included. Malformed UTF-8 reads as U+FFFD. Fails only with
  // "tokenizer_unknown: ..." (text outside a vocabulary that has no unknown id) or when a
  // regular expression of the file gives up.
  Result<Encoding> encode(std::string_view text, bool add_special_tokens = true) const;

  // The file's truncation.max_length, else 512.
  size_t max_length() const;
  // The file's padding.pad_id, else the id of the added token "<pad>", else none.
  std::optional<int64_t> pad_id() const;

  struct State;

 private:
  explicit Tokenizer(std::shared_ptr<const State> state);
  std::shared_ptr<const State> state_;
};

}  // namespace tess::indexing
