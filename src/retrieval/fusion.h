// Hybrid fusion: one ranked list from the vector and the keyword hits, by reciprocal-rank
// terms over the best `depth` entries of each list plus small weights of the raw scores.
// A vector-ranked chunk must come near the best cosine or have a clear keyword match; a chunk
// only the keyword search ranked needs a keyword score of at least 0.2.
#pragma once

#include <cstddef>
#include <vector>

#include "retrieval/ranking.h"

namespace tess::retrieval {

// The depth the engine passes.
inline constexpr size_t kFusionDepth = 60;

// The kept candidates in the ranking order; the fused score is not bounded by 1. Pure.
std::vector<RankedHit> fuse_scores(const ScoreMap& vector_map, const ScoreMap& keyword_map,
                                   size_t depth);
// The same, with the keyword hits ranked by `keyword_order` (their ranking keys, which tell
// equal scores apart; an entry missing there by its score) while their scores come from
// `keyword_map`.
std::vector<RankedHit> fuse_scores(const ScoreMap& vector_map, const ScoreMap& keyword_map,
                                   size_t depth, const ScoreMap& keyword_order);

}  // namespace tess::retrieval
