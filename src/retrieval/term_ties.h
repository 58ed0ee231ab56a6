// What decides between keyword hits of equal score, so that their order says something about
// the text and nothing about where the files came from (chunk ids are hashes of paths):
// first a chunk that holds the query as written (lower-cased, its spaces collapsed), then the
// one whose terms are rarer in the knowledge base and stand in it more often for its length
// (a BM25 sum, a term inside a longer word counting half an occurrence); the chunk id
// decides only what is still equal. One-letter words of the query ("-T", "C") are no
// scoring term, but count here as whole words, with the punctuation written right before
// them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/score_map.h"
#include "retrieval/term_finder.h"

namespace tess::retrieval {

// A tie key in [0, 1) scaled by this stays below the smallest step of a keyword score
// (1 ÷ 24), so adding it to a score orders equal scores and nothing else.
inline constexpr double kTieScale = 1e-6;

// Hits of equal score are told apart down to at least this many places of the ranking: the
// candidate pool and the fusion depth.
inline constexpr size_t kTieDepth = 64;

struct TieKey {
  double key = 0;          // in [0, 1); larger goes first
  bool all_whole = false;  // every scoring term the text holds stands in it as a whole word
};

class TieScorer {
 public:
  TieScorer(std::string_view query, const std::vector<std::string>& terms);

  TieKey key(std::string_view text) const;

  // The weight (inverse document frequency) of each scoring term, in the order of `terms`;
  // without them every term weighs the same.
  void set_weights(std::vector<double> weights);

  // The weight of a term found in `docs` of `rows` chunks.
  static double rarity(double docs, double rows);

 private:
  // Whether the words are found in the text's lowering only, as TermScorer decides it.
  bool needs_full_lowering(std::string_view text) const;

  size_t terms_ = 0;    // the first finders_ are the scoring terms
  std::string phrase_;  // empty when it says no more than the single term
  TermFinder phrase_finder_{std::string_view()};
  std::vector<TermFinder> finders_;  // the scoring terms, then the one-letter words
  std::vector<bool> word_like_;      // whether a boundary test applies (not for CJK or kana)
  std::vector<double> weights_;      // one per finder
  // Whether a scoring term must stand whole for all_whole: not one inside another term of
  // the query ("meet" of "meeting"), which the longer one's occurrences hold inside it.
  std::vector<bool> must_be_whole_;
  bool case_free_ = true;  // no word has a cased character
  bool ascii_ = true;      // every word is ASCII
};

// Which hits need a tie key: those whose count of found terms is at a level that still
// reaches into the first kTieDepth places among the hits seen so far. The level only rises,
// so a hit passed over is never needed later.
class TieLevels {
 public:
  explicit TieLevels(size_t terms) : counts_(terms + 1, 0) {}

  // Records a hit with `found` terms; true when it needs a key.
  bool add(size_t found);

 private:
  std::vector<size_t> counts_;
  size_t floor_ = 1;
};

// The keyword hits' ranking keys: score + kTieScale × tie key, for every hit of `scores`.
ScoreMap ranking_keys(const ScoreMap& scores, const ScoreMap& ties);

}  // namespace tess::retrieval
