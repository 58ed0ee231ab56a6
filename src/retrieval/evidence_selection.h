// Evidence selection: from the candidates of one retrieval and the parameters of the
// question's class, an adaptive cut-off read from the shape of the score curve, a pass that
// spreads the evidence over documents, the order in which the rest is tried, the removal of
// passages that repeat one already kept or sit next to it, and the cut of each passage to the
// token budget. Pure; the candidate lists are short (one candidate pool, at most 64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "retrieval/query_class.h"

namespace tess::retrieval {

struct EvidenceCandidate {
  std::string_view chunk_id;
  std::string_view doc_id;
  std::string_view text;  // the chunk text; the views refer to the fetched chunk rows
  double score = 0;       // as ranked: neither normalised nor clamped
  int64_t ord = 0;        // the chunk's position in its document
};

struct SelectionParams {
  size_t min_keep = 1;
  size_t max_count = 1;
  size_t keep_limit = 1;
  size_t min_docs = 1;
  size_t max_docs = 1;
  size_t max_per_doc = 2;
  double score_floor = 0;
  uint64_t token_budget = 0;
  uint64_t passage_token_cap = 0;
  double gap_factor = 0;
  double length_weight = 0;
  double quality_ratio = 0;
  double max_similarity = 0;
  QueryClass query_class = QueryClass::kLookup;
};

struct SelectedPassage {
  std::string chunk_id;
  std::string doc_id;
  double score = 0;       // the candidate's score unchanged
  size_t kept_chars = 0;  // leading characters to show; the whole length when not cut
  bool cut = false;       // kept_chars is smaller than the text's length
};

// What became of one candidate in a selection.
enum class SelectionFate : uint8_t {
  kAdmitted,
  kBelowCut,     // at or past the cut, and not taken by the coverage pass
  kFillSkipped,  // within the cut but neither picked nor in the fill
  kBudgetSpent,  // tried after the budget ran down to its last few tokens
  kNeighbour,    // next to an admitted passage of its document
  kRedundant,    // too like an admitted passage
  kTooShort,     // would keep too few characters once cut to the budget
};

// How a selection went, for those who measure it: the cut-offs and each candidate's fate.
struct SelectionTrace {
  size_t fewest = 0;   // m
  size_t most = 0;     // M
  size_t gap = 0;      // the gap cut-off
  size_t quality = 0;  // the quality cut-off
  size_t floor = 0;    // the floor cut-off
  size_t cut = 0;
  bool flat = false;                                         // every score equal: the cut is m
  bool weak = false;                                         // only weak matches: the cut is M
  std::vector<std::pair<std::string, SelectionFate>> fates;  // in score order
};

// The kept passages in score order (ties in input order). May be empty. `trace`, when given,
// is filled with how the selection went.
std::vector<SelectedPassage> select_evidence(std::span<const EvidenceCandidate> candidates,
                                             const SelectionParams& params,
                                             SelectionTrace* trace = nullptr);

// 0 for no values; the middle value, or the mean of the two middle values.
double median_f64(std::vector<double> values);

// ceil(0.25 x characters that are no CJK ideograph + 0.75 x CJK ideographs).
uint64_t estimate_passage_tokens(std::string_view text);

// Runs of 3 consecutive word characters of the lower-cased text (alphabetic, numeric or CJK;
// all other characters dropped), or each word character alone when fewer than 3 remain.
std::unordered_set<std::string> passage_shingles(std::string_view text);

// How many elements of a are also in b (pass the smaller set as a).
template <typename SetA, typename SetB>
size_t intersection_count(const SetA& a, const SetB& b) {
  size_t n = 0;
  for (const auto& item : a) n += b.count(item) != 0 ? 1 : 0;
  return n;
}

}  // namespace tess::retrieval
