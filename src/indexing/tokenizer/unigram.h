// The Unigram subword model: each word is cut into the pieces whose summed log-probability
// is highest (Viterbi over a lattice built from the vocabulary trie). A character no piece
// covers becomes the unknown id, consecutive unknowns fused into one, or, when the file asks
// for byte fallback, the <0xNN> pieces of its UTF-8 bytes.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "indexing/tokenizer/piece_trie.h"

namespace tess::indexing {

class UnigramModel {
 public:
  // `def` is the file's "model" object. Pieces with an id in `not_in_text` (the special
  // tokens) are never matched inside text. Fails with "tokenizer_unsupported: model <type>"
  // for other model types and "tokenizer_json: ..." for a missing or broken vocabulary.
  static Result<UnigramModel> from_json(const Json& def,
                                        const std::unordered_set<int64_t>& not_in_text);

  // Working memory of encode, kept by the caller across words.
  struct Scratch {
    struct Node {
      // Unreached positions score -infinity, so any path to them is better.
      float score = -std::numeric_limits<float>::infinity();
      int32_t starts_at = -1;
      int32_t id = -1;
    };
    struct Piece {
      uint32_t begin = 0;
      uint32_t end = 0;
      int32_t id = -1;
    };
    std::vector<Node> lattice;
    std::vector<Piece> path;
  };

  // Appends the ids of `word` (valid UTF-8) to `ids`. `path_score` carries the score of the
  // best cut from word to word: the words of one text are scored as one path, as the
  // model's trainer scores a whole sentence, so that rounding settles near-ties between
  // cuts the same way. Start a text with 0. Fails with "tokenizer_unknown: ..." for a
  // character outside the vocabulary when the model has no unknown id.
  Status encode(std::string_view word, float& path_score, std::vector<int64_t>& ids,
                Scratch& scratch) const;

  size_t vocab_size() const { return scores_.size(); }

 private:
  PieceTrie trie_;
  std::vector<double> scores_;  // the file's scores, rounded to single precision
  int32_t unk_id_ = -1;
  float unk_score_ = 0;
  bool byte_fallback_ = false;
  std::vector<int32_t> byte_ids_;  // 256 entries when byte fallback is on; -1 when missing
};

}  // namespace tess::indexing
