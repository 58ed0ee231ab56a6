// Scores read from a ScoreMap in a test: an id the map lacks fails the test where it is read.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "retrieval/score_map.h"

namespace tess::retrieval::testing {

// The score `map` holds for `id`; NaN, which equals no expected score, and a failure when it
// holds none.
inline double score_of(const ScoreMap& map, std::string_view id) {
  const double* score = map.find(id);
  EXPECT_NE(score, nullptr) << "no score for " << id;
  return score != nullptr ? *score : std::nan("");
}

}  // namespace tess::retrieval::testing
