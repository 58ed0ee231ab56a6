#include "retrieval/fusion.h"

#include <gtest/gtest.h>

#include <string>

#include "retrieval/ranking.h"

namespace tess::retrieval {
namespace {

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
  const Case cases[] = {
      {"above the floor 0.558", 0.6, 0, true},
      {"below the floor, weak keyword", 0.5, 0.3, false},
      {"below the floor, keyword rescue", 0.5, 0.34, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScoreMap v = {{"best", 0.9}, {"x", c.v}};
    ScoreMap k;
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
  const auto got = ids(fused);
  EXPECT_EQ(got, (std::vector<std::string>{"v", "kept", "edge"}));
}

TEST(Fusion, ScoresCombineRanksAndRawScores) {
  {
    const auto fused = fuse_scores({{"a", 1.0}}, {{"a", 1.0}}, kFusionDepth);
    ASSERT_EQ(fused.size(), 1u);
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
  v["late"] = 0.5;
  k["late"] = 0.95;
  for (int i = 0; i < 9; ++i) {
    v["w" + std::to_string(i)] = 0.4;
    k["w" + std::to_string(i)] = 0.3;
  }
  v["gone"] = 0.3;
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
  const ScoreMap k = {{"y", 0.25}, {"x", 0.625}};
  const auto fused = fuse_scores(v, k, kFusionDepth);
  ASSERT_EQ(fused.size(), 2u);
  ASSERT_EQ(fused[0].score, fused[1].score);
  EXPECT_EQ(ids(fused), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(fuse_scores({}, {}, kFusionDepth).empty());
}

}  // namespace
}  // namespace tess::retrieval
