#include "retrieval/fusion.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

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

// The best max(depth, 1) entries in the ranking order: the first `depth` are ranked, and the
// first of all is the best score of the map.
std::vector<Entry> best_entries(const ScoreMap& map, size_t depth) {
  std::vector<Entry> all;
  all.reserve(map.size());
  for (const auto& [id, score] : map) all.push_back({id, score});
  const size_t n = std::min(std::max<size_t>(depth, 1), all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(),
                    entry_before);
  all.resize(n);
  return all;
}

double positive(double score) { return score > 0 ? score : 0; }

// The score in the whole map, 0 when absent or negative.
double score_in(const ScoreMap& map, std::string_view id) {
  const double* score = map.find(id);
  return score == nullptr ? 0 : positive(*score);
}

// A candidate: its 1-based ranks (0: not ranked) and raw scores.
struct Candidate {
  std::string_view id;
  bool seen = false;
  size_t vector_rank = 0;
  size_t keyword_rank = 0;
  double v = 0;
  double k = 0;
};

double rank_term(size_t rank) {
  return rank > 0 ? 1.0 / (static_cast<double>(rank) + kRankConstant) : 0;
}

}  // namespace

std::vector<RankedHit> fuse_scores(const ScoreMap& vector_map, const ScoreMap& keyword_map,
                                   size_t depth) {
  const std::vector<Entry> vbest = best_entries(vector_map, depth);
  const std::vector<Entry> kbest = best_entries(keyword_map, depth);
  const double floor =
      vbest.empty() ? kAbsoluteFloor
                    : std::max(kRelativeFloor * std::max(vbest.front().score, 0.0), kAbsoluteFloor);

  // Each ranked id is hashed once here; only a score from beyond the other map's ranked
  // entries is looked up in that map.
  std::unordered_map<std::string_view, Candidate> candidates;
  candidates.reserve(2 * std::min(depth, std::max(vbest.size(), kbest.size())));
  const size_t nv = std::min(depth, vbest.size());
  const size_t nk = std::min(depth, kbest.size());
  for (size_t i = 0; i < nv; ++i) {
    Candidate& c = candidates[vbest[i].id];
    c.id = vbest[i].id;
    c.seen = true;
    c.vector_rank = i + 1;
    c.v = positive(vbest[i].score);
  }
  for (size_t i = 0; i < nk; ++i) {
    Candidate& c = candidates[kbest[i].id];
    if (!c.seen) {
      c.id = kbest[i].id;
      c.seen = true;
      c.v = score_in(vector_map, c.id);
    }
    c.keyword_rank = i + 1;
    c.k = positive(kbest[i].score);
  }

  std::vector<RankedHit> out;
  out.reserve(candidates.size());
  for (auto& [view, c] : candidates) {
    if (c.keyword_rank == 0) c.k = score_in(keyword_map, c.id);
    const bool keep =
        c.vector_rank > 0 ? (c.v >= floor || c.k >= kKeywordRescue) : c.k >= kKeywordOnly;
    if (!keep) continue;
    const double fused = kKeywordWeight * c.k +
                         (kVectorWeight * c.v +
                          kRankConstant * (rank_term(c.vector_rank) + rank_term(c.keyword_rank)));
    out.push_back({std::string(c.id), fused});
  }
  sort_ranked(out);
  return out;
}

}  // namespace tess::retrieval
