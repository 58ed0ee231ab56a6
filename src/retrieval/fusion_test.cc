/*
 * Checks the ranking order and the fusion rule in two ways. The first tests use small maps whose
 * floors, ranks and fused scores can be worked out by hand. The last one compares fuse_scores with
 * reference_fusion, a plainer version that sorts both lists in full, over generated maps. That
 * comparison is on exact doubles, so both versions must add the terms of a score in the same
 * grouping.
 */
#include "retrieval/fusion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "retrieval/ranking.h"

namespace tess::retrieval {
namespace {

// Keeps the order of the hits, so comparing the result checks the ranking as well as which chunks
// were kept.
std::vector<std::string> ids(const std::vector<RankedHit>& hits) {
  std::vector<std::string> out;
  for (const RankedHit& h : hits) out.push_back(h.chunk_id);
  return out;
}

TEST(Ranking, BreaksTiesByChunkIdBytewise) {
  const ScoreMap map = {{"b", 0.5}, {"ab", 0.5}, {"a", 0.5}, {"z", 0.9}, {"c", 0.1}};
  EXPECT_EQ(ids(sort_score_map(map)), (std::vector<std::string>{"z", "a", "ab", "b", "c"}));
}

TEST(Fusion, KeepsVectorHitsNearTheBestOrWithAClearKeywordMatch) {
  struct Case {
    const char* name;
    double v;  // the cosine of chunk "x", next to a best of 0.9 ("best")
    double k;  // its keyword score, 0 for none
    bool kept;
  };
  // The floor is 0.62 * 0.9 = 0.558. The last two rows have the same cosine, so only the keyword
  // score on either side of 0.34 decides them.
  const Case cases[] = {
      {"above the floor 0.558", 0.6, 0, true},
      {"below the floor, weak keyword", 0.5, 0.3, false},
      {"below the floor, keyword rescue", 0.5, 0.34, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScoreMap v = {{"best", 0.9}, {"x", c.v}};
    ScoreMap k;
    // A zero leaves "x" out of the keyword map, so the first case covers a failed lookup rather
    // than a stored 0.
    if (c.k > 0) k["x"] = c.k;
    const auto fused = fuse_scores(v, k, kFusionDepth);
    const auto got = ids(fused);
    EXPECT_EQ(std::find(got.begin(), got.end(), "x") != got.end(), c.kept);
  }
}

TEST(Fusion, TheFloorNeverDropsBelowItsAbsoluteMinimum) {
  // Best 0.15 gives 0.093 by the relative factor; the floor stays 0.12.
  const auto fused = fuse_scores({{"best", 0.15}, {"low", 0.11}, {"ok", 0.12}}, {}, kFusionDepth);
  EXPECT_EQ(ids(fused), (std::vector<std::string>{"best", "ok"}));
}

TEST(Fusion, KeywordOnlyChunksNeedAScoreOfAtLeastTwoTenths) {
  const auto fused =
      fuse_scores({{"v", 0.8}}, {{"kept", 0.25}, {"edge", 0.2}, {"dropped", 0.19}}, kFusionDepth);
  // "dropped" has keyword rank 3 but its 0.19 is below 0.2. The order follows from the sums: "v"
  // 0.096 + 60/61, "kept" 0.02 + 60/61, "edge" 0.016 + 60/62.
  const auto got = ids(fused);
  EXPECT_EQ(got, (std::vector<std::string>{"v", "kept", "edge"}));
}

TEST(Fusion, ScoresCombineRanksAndRawScores) {
  {
    const auto fused = fuse_scores({{"a", 1.0}}, {{"a", 1.0}}, kFusionDepth);
    ASSERT_EQ(fused.size(), 1u);
    // Rank 1 in both lists: 0.08 + 0.12 + 120/61, about 2.1672. With no keyword hit, as in the
    // next block, one rank term and the 0.08 fall away.
    EXPECT_DOUBLE_EQ(fused[0].score, 0.08 + (0.12 + 60 * (1.0 / 61 + 1.0 / 61)));
    EXPECT_NEAR(fused[0].score, 2.1672, 1e-4);
  }
  {
    const auto fused = fuse_scores({{"a", 1.0}}, {}, kFusionDepth);
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_NEAR(fused[0].score, 1.1036, 1e-4);
  }
}

TEST(Fusion, OnlyTheBestDepthOfEachListAreCandidates) {
  // 70 vector hits and 70 keyword hits; "late" is 61st by vector but 1st by keyword, "gone"
  // is 70th in both.
  ScoreMap v;
  ScoreMap k;
  for (int i = 0; i < 60; ++i) {
    v["v" + std::to_string(100 + i)] = 0.9 - i * 0.001;
    k["k" + std::to_string(100 + i)] = 0.9 - i * 0.001;
  }
  // 0.5 is below the floor of 0.558, but without a vector rank the chunk is judged by the
  // keyword-only minimum of 0.2 instead.
  v["late"] = 0.5;
  k["late"] = 0.95;
  for (int i = 0; i < 9; ++i) {
    v["w" + std::to_string(i)] = 0.4;
    k["w" + std::to_string(i)] = 0.3;
  }
  v["gone"] = 0.3;
  // 0.25 would pass the keyword-only minimum, so it is the depth cut alone that keeps "gone" out.
  k["gone"] = 0.25;
  const auto fused = fuse_scores(v, k, kFusionDepth);
  const auto got = ids(fused);
  EXPECT_EQ(std::find(got.begin(), got.end(), "gone"), got.end());
  auto late = std::find_if(fused.begin(), fused.end(),
                           [](const RankedHit& h) { return h.chunk_id == "late"; });
  ASSERT_NE(late, fused.end());
  // No vector rank, keyword rank 1; the raw cosine still counts.
  EXPECT_DOUBLE_EQ(late->score, 0.08 * 0.95 + (0.12 * 0.5 + 60 * (1.0 / 61)));
}

TEST(Fusion, EqualScoresAreOrderedByChunkId) {
  // "y" ranks first by vector, "x" first by keyword; their fused scores are the same double.
  const ScoreMap v = {{"y", 0.5}, {"x", 0.25}};
  // Both chunks hold ranks 1 and 2, and the raw parts agree: 0.08 * 0.25 + 0.12 * 0.5 = 0.08 for
  // "y", 0.08 * 0.625 + 0.12 * 0.25 = 0.08 for "x". The cosine of "x" is below the floor of 0.31,
  // so its keyword score of 0.625 is what keeps it.
  const ScoreMap k = {{"y", 0.25}, {"x", 0.625}};
  const auto fused = fuse_scores(v, k, kFusionDepth);
  ASSERT_EQ(fused.size(), 2u);
  // The tie must be exact, otherwise the order checked next would come from the scores and not
  // from the ids.
  ASSERT_EQ(fused[0].score, fused[1].score);
  EXPECT_EQ(ids(fused), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(fuse_scores({}, {}, kFusionDepth).empty());
}

// The fusion rule step by step, over whole sorted lists and an ordered map of candidates.
std::vector<RankedHit> reference_fusion(const ScoreMap& v, const ScoreMap& k, size_t depth) {
  const std::vector<RankedHit> vlist = sort_score_map(v);
  const std::vector<RankedHit> klist = sort_score_map(k);
  std::map<std::string, size_t> rank_v, rank_k;
  // Ranks start at 1, so a missing id can stand for "not ranked". A depth of 0 ranks nothing and
  // the result is empty.
  for (size_t i = 0; i < std::min(depth, vlist.size()); ++i) rank_v[vlist[i].chunk_id] = i + 1;
  for (size_t i = 0; i < std::min(depth, klist.size()); ++i) rank_k[klist[i].chunk_id] = i + 1;
  const double floor = vlist.empty() ? 0.12 : std::max(0.62 * std::max(vlist[0].score, 0.0), 0.12);
  // Used as a set: a chunk ranked in both lists becomes one candidate.
  std::map<std::string, bool> candidates;
  for (const auto& [id, r] : rank_v) candidates[id] = true;
  for (const auto& [id, r] : rank_k) candidates[id] = true;
  // Reads the whole map, not the ranked part, so a chunk beyond the depth in one list still brings
  // its raw score from there. Missing and negative scores count as 0.
  const auto score = [](const ScoreMap& m, const std::string& id) {
    const double* s = m.find(id);
    return s == nullptr || *s < 0 ? 0.0 : *s;
  };
  std::vector<RankedHit> out;
  for (const auto& [id, unused] : candidates) {
    const double sv = score(v, id);
    const double sk = score(k, id);
    const bool ranked_v = rank_v.count(id) > 0;
    if (ranked_v ? !(sv >= floor || sk >= 0.34) : !(sk >= 0.2)) continue;
    const double rv = ranked_v ? 1.0 / (static_cast<double>(rank_v[id]) + 60) : 0;
    const double rk = rank_k.count(id) > 0 ? 1.0 / (static_cast<double>(rank_k[id]) + 60) : 0;
    out.push_back({id, 0.08 * sk + (0.12 * sv + 60 * (rv + rk))});
  }
  sort_ranked(out);
  return out;
}

// Maps that share some ids, with tied and negative scores, at several depths.
TEST(Fusion, FollowsTheRuleOverGeneratedMaps) {
  // A fixed seed repeats the same sequence of random numbers, so a failing round can be run again.
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // At most 150 draws over 201 ids make the two maps overlap in part, and a count of 0 gives an
    // empty map. The 23 tiers become scores from -0.1 to 1.0 in steps of 0.05, which makes ties
    // common.
    std::uniform_int_distribution<int> count(0, 150), id(0, 200), tier(-2, 20);
    ScoreMap v, k;
    for (int i = count(rng); i > 0; --i) v["c" + std::to_string(id(rng))] = tier(rng) / 20.0;
    for (int i = count(rng); i > 0; --i) k["c" + std::to_string(id(rng))] = tier(rng) / 20.0;
    for (size_t depth : {size_t{0}, size_t{1}, size_t{7}, kFusionDepth}) {
      SCOPED_TRACE(depth);
      const std::vector<RankedHit> want = reference_fusion(v, k, depth);
      const std::vector<RankedHit> got = fuse_scores(v, k, depth);
      // Stops the test on a mismatch, so the loop below can index both lists by the same i.
      ASSERT_EQ(ids(got), ids(want));
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].score, want[i].score);
    }
  }
}

}  // namespace
}  // namespace tess::retrieval
