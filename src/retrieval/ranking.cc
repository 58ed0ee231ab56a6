/*
 * Puts hits in ranking order, either in place or out of a score map. The map path sorts entries
 * that carry a ranking key, cuts them at the limit, then looks the reported scores up again.
 */
#include "retrieval/ranking.h"

#include <algorithm>
#include <cstddef>

namespace tess::retrieval {

bool ranks_before(const RankedHit& a, const RankedHit& b) {
  if (a.score > b.score) return true;
  if (b.score > a.score) return false;
  return a.chunk_id < b.chunk_id;
}

void sort_ranked(std::vector<RankedHit>& hits) {
  std::sort(hits.begin(), hits.end(), ranks_before);
}

std::vector<RankedHit> sort_score_map(const ScoreMap& map, size_t limit) {
  // With no keys in the order map, every entry falls back to its own score.
  return sort_score_map(map, limit, ScoreMap());
}

std::vector<RankedHit> sort_score_map(const ScoreMap& map, size_t limit, const ScoreMap& order) {
  std::vector<ScoreMap::value_type> entries;
  entries.reserve(map.size());
  for (const auto& [id, score] : map) {
    const double* key = order.find(id);
    // From here `second` is the sort key: scores a=2, b=2 with order b=3 put b first, yet both
    // report 2.
    entries.push_back({id, key == nullptr ? score : *key});
  }
  // ranks_before on entries in place.
  const auto before = [](const ScoreMap::value_type& a, const ScoreMap::value_type& b) {
    if (a.second > b.second) return true;
    if (b.second > a.second) return false;
    return a.first < b.first;
  };
  const size_t n = std::min(limit, entries.size());
  if (n == entries.size()) {
    std::sort(entries.begin(), entries.end(), before);
  } else {
    // Only the first n places are needed, so the rest stay unsorted.
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n),
                      entries.end(), before);
  }
  std::vector<RankedHit> hits;
  hits.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const double* score = map.find(entries[i].first);
    hits.push_back({std::string(entries[i].first), score == nullptr ? 0 : *score});
  }
  return hits;
}

}  // namespace tess::retrieval
