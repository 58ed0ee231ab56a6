// Scores of one retrieval and the one order every ranked list uses: score descending, and
// equal scores (or scores that do not compare) by chunk id ascending, bytewise, so a shorter
// id that is a prefix of a longer one comes first. The order is total, so a ranked list
// never depends on the iteration order of a map.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "retrieval/score_map.h"

namespace tess::retrieval {

struct RankedHit {
  std::string chunk_id;
  double score = 0;

  bool operator==(const RankedHit&) const = default;
};

// a before b in the ranking order.
bool ranks_before(const RankedHit& a, const RankedHit& b);

void sort_ranked(std::vector<RankedHit>& hits);

// The first `limit` entries of the map in the ranking order, each once; only those get an id
// string of their own.
std::vector<RankedHit> sort_score_map(const ScoreMap& map,
                                      size_t limit = std::numeric_limits<size_t>::max());
// The same, ordered by `order`'s value of each entry (its ranking key, an entry missing
// there by its score) while each hit keeps its score from `map`.
std::vector<RankedHit> sort_score_map(const ScoreMap& map, size_t limit, const ScoreMap& order);

}  // namespace tess::retrieval
