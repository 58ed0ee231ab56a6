/*
 * Names the step at which a relevant document dropped out of a retrieval, going by the finished
 * trace. Both loss functions first look for the document in the ranked list. Inside the pool, the
 * selection's recorded fates explain the loss; otherwise the keyword side blames the pool, and the
 * hybrid side ranks the keyword and vector maps again to see what the fusion did. The resulting
 * texts are the keys the counter groups by, so equal causes must be worded identically.
 */
#include "quality_causes.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "retrieval/ranking.h"

namespace tess::bench {
namespace {

using retrieval::RetrievalTrace;
using retrieval::SelectionFate;
using retrieval::SelectionTrace;

// The fusion's depth and thresholds, as the retrieval engine uses them.
constexpr size_t kDepth = 60;
// The labels in hybrid_loss_cause spell out 60, 0.2 and 0.34 as text, so a change to these
// constants must be made there too.
constexpr double kKeywordOnly = 0.2;
constexpr double kKeywordRescue = 0.34;

constexpr size_t kNone = std::numeric_limits<size_t>::max();

const char* class_name(retrieval::QueryClass c) {
  switch (c) {
    case retrieval::QueryClass::kLookup:
      return "lookup";
    case retrieval::QueryClass::kComparison:
      return "comparison";
    case retrieval::QueryClass::kSummary:
      return "summary";
  }
  return "?";
}

size_t doc_of(const DocOfChunk& docs, const std::string& chunk) {
  auto it = docs.find(chunk);
  return it == docs.end() ? kNone : it->second;
}

// The first position of a chunk of `relevant` in a ranked list, kNone when there is none.
size_t first_of_doc(const std::vector<retrieval::RankedHit>& ranked, const DocOfChunk& docs,
                    size_t relevant) {
  for (size_t i = 0; i < ranked.size(); ++i) {
    if (doc_of(docs, ranked[i].chunk_id) == relevant) return i;
  }
  return kNone;
}

// Which cut-off decided the cut that position `pos` fell below.
std::string cut_cause(const SelectionTrace& s, size_t pos) {
  // Positions count from 0, so with most at 6 the seventh candidate, at position 6, is the first
  // one out.
  if (pos >= s.most) return "cut: past the most kept (top_k, class maximum)";
  if (s.flat) return "cut: all scores equal, fewest kept";
  // The smallest cut-off decides, and a tie names each one that shares it: gap 4, quality 4 and
  // floor 9 give "cut: gap quality".
  const size_t binding = std::min({s.gap, s.quality, s.floor});
  std::string out = "cut:";
  if (s.gap == binding) out += " gap";
  if (s.quality == binding) out += " quality";
  if (s.floor == binding) out += " floor";
  return out;
}

// The selection's part in losing `relevant`, from the fate of its best candidate.
std::string selection_cause(const SelectionTrace& s, const DocOfChunk& docs, size_t relevant) {
  // Each listed fate returns, so the document's first entry settles the cause, and its index is
  // the position that cut_cause holds against the cut-offs.
  for (size_t i = 0; i < s.fates.size(); ++i) {
    if (doc_of(docs, s.fates[i].first) != relevant) continue;
    switch (s.fates[i].second) {
      case SelectionFate::kAdmitted:
        return "admitted (not lost)";
      case SelectionFate::kBelowCut:
        return cut_cause(s, i);
      case SelectionFate::kFillSkipped:
        return "within the cut, not picked nor filled";
      case SelectionFate::kBudgetSpent:
        return "token budget spent";
      case SelectionFate::kNeighbour:
        return "neighbour of an admitted passage";
      case SelectionFate::kRedundant:
        return "redundant with an admitted passage";
      case SelectionFate::kTooShort:
        return "too short once cut to the budget";
    }
  }
  return "dropped by the assembly (no row, or next to a taken chunk)";
}

// The bench looks for the last " [" in this text to swap the cause while keeping the class, so the
// bracketed class must stay at the end.
std::string with_class(const std::string& cause, retrieval::QueryClass c) {
  return cause + " [" + class_name(c) + "]";
}

// The 1-based rank of the best-ranked chunk of `relevant` in a map's ranking, 0 when none.
size_t best_rank(const retrieval::ScoreMap& map, const retrieval::ScoreMap& order,
                 const DocOfChunk& docs, size_t relevant, double* score) {
  const std::vector<retrieval::RankedHit> ranked =
      retrieval::sort_score_map(map, std::numeric_limits<size_t>::max(), order);
  const size_t i = first_of_doc(ranked, docs, relevant);
  // The score is left unwritten here, so callers must set it beforehand.
  if (i == kNone) return 0;
  *score = ranked[i].score;
  return i + 1;
}

}  // namespace

void CauseCounts::print(std::string_view set, std::string_view title) const {
  size_t total = 0;
  for (const auto& [cause, n] : counts_) total += n;
  std::printf("%.*s: %.*s, %zu queries\n", static_cast<int>(set.size()), set.data(),
              static_cast<int>(title.size()), title.data(), total);
  std::vector<std::pair<size_t, std::string>> rows;
  for (const auto& [cause, n] : counts_) rows.emplace_back(n, cause);
  // Reverse iterators sort descending: largest count first, equal counts in reverse order of their
  // text.
  std::sort(rows.rbegin(), rows.rend());
  for (const auto& [n, cause] : rows) std::printf("  %5zu  %s\n", n, cause.c_str());
}

std::string keyword_loss_cause(const RetrievalTrace& trace, const DocOfChunk& docs, size_t relevant,
                               retrieval::QueryClass query_class, size_t pool) {
  const size_t first = first_of_doc(trace.ranked, docs, relevant);
  if (first == kNone || first >= pool) {
    return with_class("past the candidate pool (" + std::to_string(pool) + " chunks)", query_class);
  }
  return with_class(selection_cause(trace.selection, docs, relevant), query_class);
}

std::string hybrid_loss_cause(const RetrievalTrace& trace, const DocOfChunk& docs, size_t relevant,
                              retrieval::QueryClass query_class, size_t pool) {
  const size_t first = first_of_doc(trace.ranked, docs, relevant);
  if (first != kNone && first < pool) {
    return with_class(selection_cause(trace.selection, docs, relevant), query_class);
  }
  double k = 0;
  double v = 0;
  const size_t kr = best_rank(trace.keyword_map, trace.keyword_order, docs, relevant, &k);
  const size_t vr = best_rank(trace.vector_map, retrieval::ScoreMap(), docs, relevant, &v);
  const bool k_ranked = kr > 0 && kr <= kDepth;
  const bool v_ranked = vr > 0 && vr <= kDepth;
  std::string cause;
  // A document in the fused list has passed the keep test, so its position is to blame and the
  // thresholds below do not apply.
  if (first != kNone) {
    cause = std::string("fused past the candidate pool, ") +
            (v_ranked ? "vector-ranked" : "keyword-ranked only");
  } else if (!k_ranked && !v_ranked) {
    // Rank 0 means the keyword map holds no chunk of the document. The rank is part of the key, so
    // ranks 75 and 80 count as separate causes.
    cause = "in neither list's first 60 (keyword rank " + std::to_string(kr) + ")";
  } else if (!v_ranked && k < kKeywordOnly) {
    // From here on at least one list ranks the document. Keyword rank 5 with score 0.15 and no
    // vector rank ends here; vector rank 5 with keyword score 0.25 falls to the next test.
    cause = "fusion keep test: keyword score below 0.2, no vector rank";
  } else if (v_ranked && k < kKeywordRescue) {
    cause = "fusion keep test: below the vector floor, keyword score below 0.34";
  } else {
    cause = "not fused (other)";
  }
  return with_class(cause, query_class);
}

std::vector<retrieval::RankedHit> reweighted_fusion(const RetrievalTrace& trace,
                                                    double vector_rank_weight) {
  const auto ranks = [](const retrieval::ScoreMap& map, const retrieval::ScoreMap& order) {
    std::unordered_map<std::string, size_t> out;
    for (const retrieval::RankedHit& h : retrieval::sort_score_map(map, kDepth, order))
      out.emplace(h.chunk_id, out.size() + 1);
    return out;
  };
  const auto vranks = ranks(trace.vector_map, retrieval::ScoreMap());
  const auto kranks = ranks(trace.keyword_map, trace.keyword_order);
  const auto term = [](const std::unordered_map<std::string, size_t>& r, const std::string& id) {
    auto it = r.find(id);
    // Rank 1 gives 1/61 and rank 60 gives 1/120; an id outside the list's first 60 adds nothing.
    return it == r.end() ? 0.0 : 1.0 / (static_cast<double>(it->second) + 60);
  };
  const auto score = [](const retrieval::ScoreMap& m, const std::string& id) {
    const double* s = m.find(id);
    return s == nullptr || *s < 0 ? 0.0 : *s;
  };
  std::vector<retrieval::RankedHit> out;
  for (const retrieval::RankedHit& h : trace.ranked) {
    const std::string& id = h.chunk_id;
    // The weight touches the rank term alone; the vector score keeps its 0.12. With keyword score
    // 0.5, vector score 0.8 and rank 1 in both lists, weight 1 gives 0.04 + 0.096 + 60 * 2/61,
    // about 2.10, and weight 0.5 gives about 1.61.
    out.push_back({id, 0.08 * score(trace.keyword_map, id) + 0.12 * score(trace.vector_map, id) +
                           60 * (vector_rank_weight * term(vranks, id) + term(kranks, id))});
  }
  retrieval::sort_ranked(out);
  return out;
}

}  // namespace tess::bench
