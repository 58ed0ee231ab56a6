#include "retrieval/fusion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

namespace tess::retrieval {
namespace {

constexpr double kRelativeFloor = 0.62;
constexpr double kAbsoluteFloor = 0.12;
constexpr double kKeywordRescue = 0.34;
constexpr double kKeywordOnly = 0.2;
constexpr double kRankConstant = 60;
constexpr double kVectorWeight = 0.12;
constexpr double kKeywordWeight = 0.08;

// A map entry seen in place: the ranking needs only the best `depth` of each map, so the
// rest is neither copied nor sorted.
struct Entry {
  std::string_view id;
  double score;
};

// ranks_before on entries.
bool entry_before(const Entry& a, const Entry& b) {
  if (a.score > b.score) return true;
  if (b.score > a.score) return false;
  return a.id < b.id;
}

// An entry's ranking key: its value in `order`, or its score.
double key_of(const ScoreMap& order, std::string_view id, double score) {
  const double* key = order.find(id);
  return key == nullptr ? score : *key;
}

// The best max(depth, 1) entries in the ranking order of their keys: the first `depth` are
// ranked, and the first of all is the best key of the map.
std::vector<Entry> best_entries(const ScoreMap& map, size_t depth, const ScoreMap& order) {
  std::vector<Entry> all;
  all.reserve(map.size());
  for (const auto& [id, score] : map) all.push_back({id, key_of(order, id, score)});
  const size_t n = std::min(std::max<size_t>(depth, 1), all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(),
                    entry_before);
  all.resize(n);
  return all;
}

double positive(double score) { return score > 0 ? score : 0; }

double rank_term(size_t rank) {
  return rank > 0 ? 1.0 / (static_cast<double>(rank) + kRankConstant) : 0;
}

// The 1-based rank of `e` among the first `n` entries of `best`, 0 when it is not one of them.
// Those are in the ranking order, which is total, so a binary search finds it.
size_t rank_among(const std::vector<Entry>& best, size_t n, const Entry& e) {
  const auto end = best.begin() + static_cast<std::ptrdiff_t>(n);
  auto it = std::lower_bound(best.begin(), end, e, entry_before);
  // A NaN score is before nothing and nothing is before it: looked for one by one.
  if (std::isnan(e.score)) {
    it = std::find_if(best.begin(), end, [&](const Entry& b) { return b.id == e.id; });
  }
  return it != end && it->id == e.id ? static_cast<size_t>(it - best.begin()) + 1 : 0;
}

}  // namespace

std::vector<RankedHit> fuse_scores(const ScoreMap& vector_map, const ScoreMap& keyword_map,
                                   size_t depth) {
  return fuse_scores(vector_map, keyword_map, depth, ScoreMap());
}

std::vector<RankedHit> fuse_scores(const ScoreMap& vector_map, const ScoreMap& keyword_map,
                                   size_t depth, const ScoreMap& keyword_order) {
  const ScoreMap no_order;
  const std::vector<Entry> vbest = best_entries(vector_map, depth, no_order);
  const std::vector<Entry> kbest = best_entries(keyword_map, depth, keyword_order);
  const double floor =
      vbest.empty() ? kAbsoluteFloor
                    : std::max(kRelativeFloor * std::max(vbest.front().score, 0.0), kAbsoluteFloor);
  const size_t nv = std::min(depth, vbest.size());
  const size_t nk = std::min(depth, kbest.size());

  std::vector<RankedHit> out;
  out.reserve(nv + nk);
  const auto add = [&](std::string_view id, size_t vector_rank, size_t keyword_rank, double v,
                       double k) {
    const bool keep = vector_rank > 0 ? (v >= floor || k >= kKeywordRescue) : k >= kKeywordOnly;
    if (!keep) return;
    const double fused =
        kKeywordWeight * k +
        (kVectorWeight * v + kRankConstant * (rank_term(vector_rank) + rank_term(keyword_rank)));
    out.push_back({std::string(id), fused});
  };
  // Every vector-ranked chunk, then the keyword-ranked ones the vector list did not rank;
  // each score not at hand is looked up in the whole map.
  for (size_t i = 0; i < nv; ++i) {
    const Entry& e = vbest[i];
    const double* k = keyword_map.find(e.id);
    const size_t keyword_rank =
        k == nullptr ? 0 : rank_among(kbest, nk, {e.id, key_of(keyword_order, e.id, *k)});
    add(e.id, i + 1, keyword_rank, positive(e.score), k == nullptr ? 0 : positive(*k));
  }
  for (size_t i = 0; i < nk; ++i) {
    const Entry& e = kbest[i];
    const double* v = vector_map.find(e.id);
    if (v != nullptr && rank_among(vbest, nv, {e.id, *v}) > 0) continue;
    const double* k = keyword_map.find(e.id);
    add(e.id, 0, i + 1, v == nullptr ? 0 : positive(*v), k == nullptr ? 0 : positive(*k));
  }
  sort_ranked(out);
  return out;
}

}  // namespace tess::retrieval
