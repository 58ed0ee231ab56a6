#include "retrieval/ranking.h"

#include <algorithm>

namespace tess::retrieval {

bool ranks_before(const RankedHit& a, const RankedHit& b) {
  if (a.score > b.score) return true;
  if (b.score > a.score) return false;
  return a.chunk_id < b.chunk_id;
}

void sort_ranked(std::vector<RankedHit>& hits) {
  std::sort(hits.begin(), hits.end(), ranks_before);
}

std::vector<RankedHit> sort_score_map(const ScoreMap& map) {
  std::vector<RankedHit> hits;
  hits.reserve(map.size());
  for (const auto& [id, score] : map) hits.push_back({id, score});
  sort_ranked(hits);
  return hits;
}

}  // namespace tess::retrieval
