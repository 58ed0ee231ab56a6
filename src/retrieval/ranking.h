// Scores of one retrieval and the one order every ranked list uses: score descending, and
// equal scores (or scores that do not compare) by chunk id ascending, bytewise, so a shorter
// id that is a prefix of a longer one comes first. The order is total, so a ranked list
// never depends on the iteration order of a map.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace tess::retrieval {

// Chunk id -> score, without order: the vector map (cosines) and the keyword map.
using ScoreMap = std::unordered_map<std::string, double>;

struct RankedHit {
  std::string chunk_id;
  double score = 0;

  bool operator==(const RankedHit&) const = default;
};

// a before b in the ranking order.
bool ranks_before(const RankedHit& a, const RankedHit& b);

void sort_ranked(std::vector<RankedHit>& hits);

// Every entry of the map once, in the ranking order.
std::vector<RankedHit> sort_score_map(const ScoreMap& map);

}  // namespace tess::retrieval
