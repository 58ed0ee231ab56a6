#include "retrieval/vector_score.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace tess::retrieval {
namespace {

// A matrix of `rows` rows; row r is `make(r)`.
template <typename Make>
KbVectors matrix(size_t rows, size_t width, Make make) {
  KbVectors v;
  v.width = width;
  v.signature = "hash:64";
  for (size_t r = 0; r < rows; ++r) {
    std::vector<float> row = make(r);
    float sum = 0;
    for (float x : row) sum += x * x;
    v.norms.push_back(std::sqrt(sum));
    v.matrix.insert(v.matrix.end(), row.begin(), row.end());
    v.chunk_ids.push_back("c" + std::to_string(r));
  }
  return v;
}

std::vector<float> random_vector(std::mt19937& rng, size_t width) {
  std::normal_distribution<float> dist;
  std::vector<float> out(width);
  for (float& x : out) x = dist(rng);
  return out;
}

TEST(VectorScore, SimdDotFollowsItsSummationOrder) {
  if (!simd_dot_available()) GTEST_SKIP() << "no AVX2/FMA on this processor";
  std::mt19937 rng(7);
  for (size_t n : {0u, 1u, 7u, 8u, 9u, 384u, 389u}) {
    SCOPED_TRACE(n);
    const std::vector<float> a = random_vector(rng, n);
    const std::vector<float> b = random_vector(rng, n + 3);  // over the shorter length
    float lanes[8] = {};
    const size_t blocks = n / 8;
    for (size_t i = 0; i < blocks * 8; ++i) lanes[i % 8] = std::fma(a[i], b[i], lanes[i % 8]);
    float want = lanes[0];
    for (int l = 1; l < 8; ++l) want += lanes[l];
    for (size_t i = blocks * 8; i < n; ++i) {
      const float product = a[i] * b[i];
      want += product;
    }
    EXPECT_EQ(dot_simd(a, b), want);
    EXPECT_NEAR(dot_scalar(a, b), want, 1e-3f * (1 + n));
  }
}

TEST(VectorScore, KeepsOnlyCosinesAboveTheThreshold) {
  // Unit rows at cosines 1, 0.05 (exactly, as a float), 0.0501 and -1 with the query (1, 0).
  const float at = kMinCosine;
  const std::vector<std::vector<float>> rows = {{1, 0},
                                                {at, std::sqrt(1 - at * at)},
                                                {0.0501f, std::sqrt(1 - 0.0501f * 0.0501f)},
                                                {-1, 0},
                                                {0, 0}};
  KbVectors v = matrix(rows.size(), 2, [&](size_t r) { return rows[r]; });
  v.norms[1] = 1.0f;  // so the cosine is the stored value, exactly 0.05
  const std::vector<float> query = {1, 0};
  const std::vector<VectorHit> hits = score_rows(query, 1.0f, v, 0, rows.size());
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].row, 0u);
  EXPECT_EQ(hits[1].row, 2u);  // the zero row has norm 0 and is skipped
}

TEST(VectorScore, CachedPathKeepsTheBest256) {
  runtime::HelperThreads helpers(kMaxWorkers, std::chrono::seconds(10));
  // 300 rows above the threshold, each with its own cosine.
  KbVectors v = matrix(300, 2, [](size_t r) {
    const float angle = 0.001f * static_cast<float>(r);
    return std::vector<float>{std::cos(angle), std::sin(angle)};
  });
  const std::vector<float> query = {1, 0};
  const Result<ScoreMap> map = score_cached_vectors(helpers, v, query, 4);
  ASSERT_TRUE(map.ok()) << map.error().message();
  ASSERT_EQ(map->size(), kMaxVectorHits);
  for (size_t r = 0; r < 256; ++r) EXPECT_TRUE(map->count("c" + std::to_string(r))) << r;
}

// Every row of a large matrix clears the threshold, as with real embeddings: each worker
// keeps its block's best, and the best 256 of all stay; among equal cosines the lower rows.
TEST(VectorScore, WhenEveryRowClearsTheThresholdTheBestRowsStay) {
  runtime::HelperThreads helpers(kMaxWorkers, std::chrono::seconds(10));
  const size_t rows = 60'000;
  // Distinct cosines for the rows r % 1000 == 7; every other row ties with all the rest.
  KbVectors v = matrix(rows, 2, [](size_t r) {
    const float angle = r % 1000 == 7 ? 0.01f * static_cast<float>(r / 1000) : 1.0f;
    return std::vector<float>{std::cos(angle), std::sin(angle)};
  });
  const std::vector<float> query = {1, 0};
  for (unsigned cores : {1u, 3u, 8u}) {
    SCOPED_TRACE(cores);
    const ScoreMap map = score_cached_vectors(helpers, v, query, cores).value();
    ASSERT_EQ(map.size(), kMaxVectorHits);
    // The 60 distinct rows, then the lowest 196 of the tied ones.
    for (size_t r = 7; r < rows; r += 1000) EXPECT_EQ(map.count("c" + std::to_string(r)), 1u) << r;
    size_t tied = 0;
    for (size_t r = 0; tied < kMaxVectorHits - 60; ++r) {
      if (r % 1000 == 7) continue;
      EXPECT_EQ(map.count("c" + std::to_string(r)), 1u) << r;
      ++tied;
    }
  }
  // One block's best, unordered, are those of score_rows.
  std::vector<VectorHit> best = best_rows(query, 1.0f, v, 0, 5000, 3);
  std::sort(best.begin(), best.end(), [](const VectorHit& a, const VectorHit& b) {
    return a.cosine > b.cosine || (a.cosine == b.cosine && a.row < b.row);
  });
  ASSERT_EQ(best.size(), 3u);
  EXPECT_EQ(best[0].row, 7u);
  EXPECT_EQ(best[1].row, 1007u);
  EXPECT_EQ(best[2].row, 2007u);
}

TEST(VectorScore, NothingIsScoredForAZeroQueryOrAnotherWidth) {
  runtime::HelperThreads helpers(kMaxWorkers, std::chrono::seconds(10));
  KbVectors v = matrix(3, 2, [](size_t) { return std::vector<float>{1, 1}; });
  EXPECT_TRUE(score_cached_vectors(helpers, v, std::vector<float>{0, 0}, 1).value().empty());
  EXPECT_TRUE(score_cached_vectors(helpers, v, std::vector<float>{1, 1, 1}, 1).value().empty());
  EXPECT_TRUE(score_cached_vectors(helpers, KbVectors{}, std::vector<float>{}, 1).value().empty());
  EXPECT_EQ(score_cached_vectors(helpers, v, std::vector<float>{1, 1}, 1).value().size(), 3u);
}

TEST(VectorScore, WorkerCounts) {
  struct Case {
    size_t rows;
    unsigned cores;
    size_t want;
  };
  const Case cases[] = {
      {20'000, 16, 1},  // min(c, ceil(20000 / 25000) = 1, 8)
      {50'001, 4, 3},     {50'001, 2, 2},
      {1'000'000, 16, 8}, {100'000, 0, 1},  // no core count: one thread
      {25'000, 8, 1},     {25'001, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.cores) + " cores");
    EXPECT_EQ(vector_worker_count(c.rows, c.cores), c.want);
  }
}

// A block's best are the first of all its hits ordered by cosine, then row: among many hits
// that pass the bar in turn, and among rows repeated so that their cosines tie at the cut.
TEST(VectorScore, TheBestRowsAreTheFirstOfAllHits) {
  std::mt19937 rng(5);
  const size_t rows = 20'000;
  const size_t width = 16;
  std::vector<std::vector<float>> distinct;
  for (size_t i = 0; i < 700; ++i) distinct.push_back(random_vector(rng, width));
  KbVectors v = matrix(rows, width, [&](size_t r) { return distinct[r % distinct.size()]; });
  const std::vector<float> query = random_vector(rng, width);
  float sum = 0;
  for (float q : query) sum += q * q;
  const float norm = std::sqrt(sum);
  const auto ordered = [](std::vector<VectorHit> hits) {
    std::sort(hits.begin(), hits.end(), [](const VectorHit& a, const VectorHit& b) {
      return a.cosine > b.cosine || (a.cosine == b.cosine && a.row < b.row);
    });
    return hits;
  };
  const std::vector<VectorHit> all = ordered(score_rows(query, norm, v, 100, rows));
  for (size_t keep : {size_t{1}, size_t{29}, kMaxVectorHits, all.size(), rows + 5}) {
    SCOPED_TRACE(keep);
    const std::vector<VectorHit> best = ordered(best_rows(query, norm, v, 100, rows, keep));
    ASSERT_EQ(best.size(), std::min(keep, all.size()));
    for (size_t i = 0; i < best.size(); ++i) {
      ASSERT_EQ(best[i].row, all[i].row) << i;
      ASSERT_EQ(best[i].cosine, all[i].cosine) << i;
    }
  }
}

// Blocks on the helper threads over 50,001 rows give exactly the single-thread hits, in row order.
TEST(VectorScore, ParallelScoringMatchesOneThread) {
  runtime::HelperThreads helpers(kMaxWorkers, std::chrono::seconds(10));
  std::mt19937 rng(11);
  const size_t rows = 50'001;
  const size_t width = 16;
  KbVectors v = matrix(rows, width, [&](size_t) { return random_vector(rng, width); });
  const std::vector<float> query = random_vector(rng, width);
  float sum = 0;
  for (float q : query) sum += q * q;
  const float norm = std::sqrt(sum);

  const std::vector<VectorHit> one = score_rows(query, norm, v, 0, rows);
  const size_t workers = vector_worker_count(rows, 4);
  ASSERT_EQ(workers, 3u);
  const std::vector<VectorHit> many =
      score_rows_parallel(helpers, query, norm, v, rows, workers, (rows + workers - 1) / workers)
          .value();
  ASSERT_EQ(one.size(), many.size());
  for (size_t i = 0; i < one.size(); ++i) {
    ASSERT_EQ(one[i].row, many[i].row);
    ASSERT_EQ(one[i].cosine, many[i].cosine);
  }
  // More blocks than needed stop at the first empty one.
  EXPECT_EQ(score_rows_parallel(helpers, query, norm, v, 10, 8, 5).value().size(),
            score_rows(query, norm, v, 0, 10).size());

  // The whole cached path on several threads keeps the same best 256.
  const ScoreMap parallel = score_cached_vectors(helpers, v, query, 4).value();
  const ScoreMap single = score_cached_vectors(helpers, v, query, 1).value();
  EXPECT_EQ(parallel.size(), kMaxVectorHits);
  EXPECT_EQ(parallel, single);
}

// A block that fails fails the scoring: the other blocks' hits alone would pass for the
// whole answer.
TEST(VectorScore, AFailedBlockFailsTheScoringInsteadOfDroppingItsHits) {
  runtime::HelperThreads helpers(kMaxWorkers, std::chrono::seconds(10));
  struct Case {
    const char* name;
    size_t workers;
    size_t block;
    size_t failing_start;
  };
  const Case cases[] = {
      {"one thread", 1, 0, 0},
      {"first of three blocks", 3, 4, 0},
      {"middle of three blocks", 3, 4, 4},
      {"last of three blocks", 3, 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<size_t> scored_blocks{0};
    const BlockScorer score = [&](size_t start, size_t end) {
      if (start == c.failing_start) throw std::bad_alloc();
      ++scored_blocks;
      std::vector<VectorHit> hits;
      for (size_t r = start; r < end; ++r) hits.push_back({static_cast<uint32_t>(r), 1.0f});
      return hits;
    };
    const Result<std::vector<VectorHit>> hits =
        score_blocks(helpers, score, 10, c.workers, c.block);
    ASSERT_FALSE(hits.ok());
    EXPECT_EQ(hits.error().message(), "vector scoring failed: std::bad_alloc");
    EXPECT_LE(scored_blocks.load(), c.workers - 1);
  }
}

// Without a failure every row comes back once, in order, however many blocks each worker
// takes.
TEST(VectorScore, BlocksTakenInTurnGiveEveryRowOnceInOrder) {
  runtime::HelperThreads helpers(kMaxWorkers, std::chrono::seconds(10));
  struct Case {
    size_t workers;
    size_t block;
  };
  for (const Case& c : {Case{3, 4}, Case{2, 3}, Case{4, 1}, Case{8, 7}, Case{1, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, blocks of " << c.block);
    std::atomic<size_t> calls{0};
    const Result<std::vector<VectorHit>> all = score_blocks(
        helpers,
        [&](size_t start, size_t end) {
          ++calls;
          std::vector<VectorHit> hits;
          for (size_t r = start; r < end; ++r) hits.push_back({static_cast<uint32_t>(r), 1.0f});
          return hits;
        },
        10, c.workers, c.block);
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 10u);
    for (size_t r = 0; r < 10; ++r) EXPECT_EQ((*all)[r].row, r);
    EXPECT_EQ(calls.load(), c.block == 0 ? 1 : (10 + c.block - 1) / c.block);
  }
}

}  // namespace
}  // namespace tess::retrieval
