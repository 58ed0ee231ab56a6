#include "retrieval/score_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "retrieval/ranking.h"

namespace tess::retrieval {
namespace {

// The map against std::map over adds that overwrite, regrow the index many times and hold
// ids that are prefixes of one another or empty.
TEST(ScoreMap, HoldsWhatAnOrderedMapHoldsAcrossOverwritesAndGrowth) {
  ScoreMap map;
  std::map<std::string, double> expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string id = std::string(static_cast<size_t>(i % 7), 'a') + std::to_string(i % 3001);
    map[id] = i * 0.5;
    expected[id] = i * 0.5;
  }
  map[""] = 2;
  expected[""] = 2;
  ASSERT_EQ(map.size(), expected.size());
  for (const auto& [id, score] : expected) {
    ASSERT_NE(map.find(id), nullptr) << id;
    EXPECT_EQ(*map.find(id), score) << id;
  }
  std::map<std::string, double> seen;
  for (const auto& [id, score] : map) seen[std::string(id)] = score;
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(map.emplace("", 7));  // held already: the score stays
  EXPECT_EQ(*map.find(""), 2);
  EXPECT_TRUE(map.emplace("new", 7));
  EXPECT_TRUE(map.contains("new"));
  EXPECT_FALSE(map.contains("a"));
  EXPECT_EQ(map.find("a"), nullptr);
  EXPECT_EQ(map.count("zz"), 0u);
  EXPECT_EQ(ScoreMap().find("x"), nullptr);
}

TEST(ScoreMap, EqualityIgnoresTheOrderOfAdding) {
  struct Case {
    const char* name;
    ScoreMap a;
    ScoreMap b;
    bool equal;
  };
  const Case cases[] = {
      {"same entries, other order", {{"x", 1}, {"y", 2}}, {{"y", 2}, {"x", 1}}, true},
      {"both empty", {}, {}, true},
      {"other score", {{"x", 1}}, {{"x", 1.5}}, false},
      {"other id", {{"x", 1}}, {{"xx", 1}}, false},
      {"one more entry", {{"x", 1}}, {{"x", 1}, {"y", 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

// A bounded ranking is the head of the full one, ties by id included.
TEST(ScoreMap, ALimitedSortIsTheHeadOfTheFullSort) {
  ScoreMap map;
  for (int i = 0; i < 300; ++i) map["c" + std::to_string(i)] = (i % 10) * 0.1;
  const std::vector<RankedHit> all = sort_score_map(map);
  ASSERT_EQ(all.size(), 300u);
  for (size_t limit : {0u, 1u, 7u, 30u, 299u, 300u, 1000u}) {
    SCOPED_TRACE(limit);
    const std::vector<RankedHit> head = sort_score_map(map, limit);
    ASSERT_EQ(head.size(), std::min<size_t>(limit, all.size()));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), all.begin()));
  }
}

}  // namespace
}  // namespace tess::retrieval
