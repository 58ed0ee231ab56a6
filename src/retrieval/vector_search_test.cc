#include "retrieval/vector_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "indexing/embed_config.h"
#include "retrieval/testing/held_load.h"
#include "retrieval/testing/retrieval_fixture.h"
#include "retrieval/testing/score_of.h"
#include "retrieval/vector_load.h"
#include "retrieval/vector_score.h"
#include "store/app_state.h"

namespace tess::retrieval {
namespace {

constexpr uint64_t kSpace = 42;

class VectorLoadTest : public testing::RetrievalTest {
 protected:
  Result<KbVectors> load(const std::string& kb, size_t hint = 2) {
    auto db = state_->db.lock();
    return load_kb_vectors(*db, kb, "hash:64", 7, hint);
  }
  // A document with one chunk and its vector.
  void add_row(const std::string& name, const std::vector<float>& values,
               const std::string& status = "indexed", int64_t searchable = 0,
               const std::string& kb = "kb_a") {
    add_doc("doc_" + name, kb, status, searchable);
    add_chunk(name, "doc_" + name, kb, 0, "text of " + name);
    add_vector(name, kb, values, kSpace);
  }
};

TEST_F(VectorLoadTest, EmptyOrAllSkippedLoadsAsWidthZero) {
  add_kb("kb_a");
  Result<KbVectors> none = load("kb_a");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(none->width, 0u);
  EXPECT_TRUE(none->chunk_ids.empty());
  EXPECT_EQ(none->signature, "hash:64");
  EXPECT_EQ(none->generation, 7u);

  add_row("failed", {1, 2}, "failed", 0);
  Result<KbVectors> skipped = load("kb_a");
  ASSERT_TRUE(skipped.ok());
  EXPECT_EQ(skipped->width, 0u);
  EXPECT_TRUE(skipped->chunk_ids.empty());
}

TEST_F(VectorLoadTest, FiltersByDocumentState) {
  add_kb("kb_a");
  add_row("indexed", {1, 0});
  add_row("failed", {1, 0}, "failed", 0);
  add_row("rebuilding", {1, 0}, "indexing", 1);
  add_row("pending", {1, 0}, "pending", 0);
  // A vectors row whose chunk has no document row still counts.
  exec("PRAGMA foreign_keys=OFF");
  add_chunk("orphan", "doc_none", "kb_a", 0, "orphan text");
  add_vector("orphan", "kb_a", {0, 1}, kSpace);
  exec("PRAGMA foreign_keys=ON");

  Result<KbVectors> v = load("kb_a");
  ASSERT_TRUE(v.ok()) << v.error().message();
  std::vector<std::string> ids;
  for (size_t i = 0; i < v->chunk_ids.size(); ++i) ids.emplace_back(v->chunk_ids[i]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"indexed", "orphan", "rebuilding"}));
  EXPECT_EQ(v->width, 2u);
  EXPECT_EQ(v->matrix.size(), 6u);
  EXPECT_EQ(v->norms.size(), 3u);
}

TEST_F(VectorLoadTest, TheFirstAcceptedRowFixesTheWidth) {
  add_kb("kb_a");
  add_doc("doc", "kb_a");
  struct Row {
    const char* id;
    std::vector<uint8_t> blob;
  };
  const std::vector<uint8_t> three_floats = indexing::vector_to_blob(std::vector<float>{3, 4, 0});
  const std::vector<uint8_t> two_floats = indexing::vector_to_blob(std::vector<float>{3, 4});
  const Row rows[] = {
      {"c0_empty", {}},           {"c1_six", {0, 0, 128, 63, 0, 0}},
      {"c2_two", two_floats},  // 8 bytes: the first accepted row, width 2
      {"c3_three", three_floats}, {"c4_two", two_floats},
  };
  int64_t ord = 0;
  for (const Row& r : rows) {
    add_chunk(r.id, "doc", "kb_a", ord++, r.id);
    add_vector_blob(r.id, "kb_a", r.blob, static_cast<int64_t>(r.blob.size() / 4), kSpace);
  }
  Result<KbVectors> v = load("kb_a", 384);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->width, 2u);
  EXPECT_EQ(v->chunk_ids, (ChunkIds{"c2_two", "c4_two"}));
  EXPECT_EQ(std::vector<float>(v->matrix.begin(), v->matrix.end()),
            (std::vector<float>{3, 4, 3, 4}));
  EXPECT_EQ(v->norms, (std::vector<float>{5, 5}));
}

TEST_F(VectorLoadTest, ANullBlobFailsTheLoad) {
  add_kb("kb_a");
  add_doc("doc", "kb_a");
  add_chunk("c", "doc", "kb_a", 0, "t");
  // NOT NULL keeps NULL out, so store a value of another type.
  run("INSERT INTO vectors(chunk_id, kb_id, dim, vec, space) VALUES('c', 'kb_a', 2, 'text', 1)");
  EXPECT_FALSE(load("kb_a").ok());
}

class VectorSearchTest : public VectorLoadTest {
 protected:
  std::optional<ScoreMap> search(const std::vector<float>& query,
                                 const std::string& signature = "hash:64") {
    Result<std::optional<ScoreMap>> found = vector_search(*state_, "kb_a", signature, query);
    EXPECT_TRUE(found.ok()) << found.error().message();
    return found.ok() ? *found : std::nullopt;
  }
};

TEST_F(VectorSearchTest, LoadsOnAMissAndAnswersFromTheCacheAfterwards) {
  add_kb("kb_a");
  add_row("x", {1, 0});
  add_row("y", {0, 1});
  add_row("z", {-1, 0});
  const std::optional<ScoreMap> first = search({1, 0.1f});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 2u);
  EXPECT_NEAR(testing::score_of(*first, "x"), 0.995, 1e-3);
  EXPECT_EQ(state_->vector_cache.entry_count(), 1u);

  // The cached matrix answers even once the rows are gone from the database.
  exec("DELETE FROM vectors");
  const std::optional<ScoreMap> cached = search({1, 0.1f});
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(*cached, *first);

  // A query of another width makes the entry stale; the reload has no rows now.
  EXPECT_FALSE(search({1, 0, 0}).has_value());
  EXPECT_EQ(state_->vector_cache.entry_count(), 0u);
}

// A mark without a load behind it gives nothing to wait for: the search does not wait.
TEST_F(VectorSearchTest, GivesNoAnswerForAMarkWithoutALoadToWaitFor) {
  add_kb("kb_a");
  add_row("x", {1, 0});
  ASSERT_TRUE(begin_vector_load(state_->vector_cache, "kb_a"));
  EXPECT_FALSE(search({1, 0}).has_value());
  EXPECT_EQ(state_->vector_cache.entry_count(), 0u);
  end_vector_load(state_->vector_cache, "kb_a");
  EXPECT_TRUE(search({1, 0}).has_value());
}

// A search of a knowledge base whose load is under way waits for that load and scores the
// matrix it hands over; only when the load gives no current matrix does it answer nothing
// (and the engine scans the stored vectors directly).
TEST_F(VectorSearchTest, WaitsForTheLoadInFlightAndScansOnlyWhenItGivesNoMatrix) {
  add_kb("kb_a");
  // More rows than a held load reads before it stops, each above the threshold, so the map
  // of the cached path holds its best 256.
  exec("BEGIN");
  for (int i = 0; i < 3000; ++i) add_row("r" + std::to_string(i), {1, 0.001f * i});
  exec("COMMIT");
  struct Case {
    const char* name;
    bool finish;      // the loader hands its matrix over (else it goes unfinished)
    bool invalidate;  // the vectors change while it loads
    bool answers;
  };
  const Case cases[] = {
      {"the matrix it loaded", true, false, true},
      {"an abandoned load", false, false, false},
      {"a load made stale", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    invalidate_vector_cache(state_->vector_cache);
    VectorCache& cache = state_->vector_cache;
    std::optional<VectorLoadMark> mark = VectorLoadMark::begin(cache, "kb_a");
    ASSERT_TRUE(mark.has_value());
    std::future<std::optional<ScoreMap>> found;
    testing::HeldLoad held;
    std::thread loader([&] {
      Result<KbVectors> loaded =
          load_kb_vectors_apart(*state_, "kb_a", "hash:64", cache.generation(), 2, held.hooks());
      mark->end();
      if (c.finish && loaded.ok()) {
        mark->finish(std::make_shared<const KbVectors>(std::move(loaded).value()));
      }
      mark.reset();
    });
    // However the case ends, the load goes on and ends before the search is waited for.
    struct Release {
      testing::HeldLoad& held;
      std::thread& loader;
      ~Release() {
        held.release();
        if (loader.joinable()) loader.join();
      }
    } release{held, loader};
    ASSERT_TRUE(held.wait_held());
    found = std::async(std::launch::async, [&] { return search({1, 0}); });
    const VectorLoadClaim in_flight = claim_vector_load(cache, "kb_a");
    ASSERT_EQ(in_flight.kind, VectorLoadClaim::Kind::kWait);
    ASSERT_TRUE(in_flight.outcome->wait_for_waiters(1, std::chrono::seconds(30)))
        << "the search did not wait for the load";
    if (c.invalidate) invalidate_vector_cache(cache);
    held.release();
    loader.join();
    const std::optional<ScoreMap> map = found.get();
    ASSERT_EQ(map.has_value(), c.answers);
    if (map) {
      EXPECT_EQ(map->size(), kMaxVectorHits);
    }
    // Nothing was loaded a second time: the waiting search left the cache as it was.
    EXPECT_EQ(cache.entry_count(), 0u);
  }
}

TEST_F(VectorSearchTest, GivesNoAnswerForAStoredWidthOtherThanTheQuerys) {
  add_kb("kb_a");
  add_row("x", {1, 0, 0});
  EXPECT_FALSE(search({1, 0}).has_value());
  EXPECT_EQ(state_->vector_cache.entry_count(), 0u);
  // The loading mark was cleared: the next search loads again.
  EXPECT_TRUE(begin_vector_load(state_->vector_cache, "kb_a"));
}

TEST_F(VectorSearchTest, AZeroQueryScoresNothingOnEitherPath) {
  add_kb("kb_a");
  add_row("x", {1, 0});
  const std::optional<ScoreMap> cached = search({0, 0});
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->empty());

  Result<std::vector<store::VectorRow>> rows = scan_vectors(*state_, "kb_a");
  ASSERT_TRUE(rows.ok());
  ScoreMap scanned;
  score_scanned_vectors(*rows, std::vector<float>{0, 0}, scanned);
  EXPECT_TRUE(scanned.empty());
}

// Scoped workers over 20,000+ cached rows, through the whole search.
TEST_F(VectorSearchTest, ScoresLargeMatricesOnSeveralThreads) {
  add_kb("kb_a");
  add_doc("doc", "kb_a");
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(db->exec("BEGIN").ok());
    auto chunk = db->prepare(
        "INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
        "VALUES(?1, 'doc', 'kb_a', 1, ?2, 't', 1, 't')");
    auto vec = db->prepare(
        "INSERT INTO vectors(chunk_id, kb_id, dim, vec, space) "
        "VALUES(?1, 'kb_a', 4, ?2, 42)");
    ASSERT_TRUE(chunk.ok() && vec.ok());
    for (int64_t i = 0; i < 50'001; ++i) {
      const std::string id = "c" + std::to_string(i);
      // Row i turns further from the query as i grows; every 1000th points away.
      const float angle = static_cast<float>(i) * 1e-4f;
      const std::vector<float> values =
          i % 1000 == 0 ? std::vector<float>{-1, 0, 0, 0}
                        : std::vector<float>{std::cos(angle), std::sin(angle), 0, 0};
      const std::vector<uint8_t> blob = indexing::vector_to_blob(values);
      ASSERT_TRUE(chunk->reset().ok() && chunk->bind_all(id, i).ok() && chunk->run().ok());
      ASSERT_TRUE(vec->reset().ok() && vec->bind_all(id, sqlite::Blob(blob)).ok() &&
                  vec->run().ok());
    }
    ASSERT_TRUE(db->exec("COMMIT").ok());
  }
  const std::vector<float> query = {1, 0, 0, 0};
  const std::optional<ScoreMap> four =
      vector_search_with_cores(*state_, "kb_a", "hash:64", query, 4).value();
  ASSERT_TRUE(four.has_value());
  ASSERT_EQ(four->size(), kMaxVectorHits);
  EXPECT_EQ(four->count("c0"), 0u);  // points away
  EXPECT_EQ(four->count("c1"), 1u);
  const std::optional<ScoreMap> one =
      vector_search_with_cores(*state_, "kb_a", "hash:64", query, 1).value();
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, *four);
}

TEST_F(VectorSearchTest, DirectScanFollowsTheFirstRowsWidthAndTheDocumentFilter) {
  add_kb("kb_a");
  add_row("indexed", {1, 0});
  add_row("failed", {1, 0}, "failed", 0);
  add_row("searchable", {0.6f, 0.8f}, "indexing", 1);
  Result<std::vector<store::VectorRow>> rows = scan_vectors(*state_, "kb_a");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);

  ScoreMap map;
  score_scanned_vectors(*rows, std::vector<float>{1, 0}, map);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_DOUBLE_EQ(testing::score_of(map, "indexed"), 1.0);
  EXPECT_NEAR(testing::score_of(map, "searchable"), 0.6, 1e-7);

  struct Case {
    const char* name;
    std::vector<store::VectorRow> rows;
    std::vector<float> query;
    size_t hits;
  };
  const std::vector<Case> cases = {
      {"first row of another width", {{"a", {1, 0, 0}}, {"b", {1, 0}}}, {1, 0}, 0},
      {"later row of another width", {{"a", {1, 0}}, {"b", {1, 0, 0}}}, {1, 0}, 1},
      // 1 / (sqrt(400) x 1) is 0.05 exactly in 64-bit floats.
      {"exactly 0.05 is not kept", {{"a", {1, 19, 6, 1, 1}}}, {1, 0, 0, 0, 0}, 0},
      {"zero row", {{"a", {0, 0}}, {"b", {1, 1}}}, {1, 0}, 1},
      {"a later row of the same chunk replaces",
       std::vector<store::VectorRow>(3, store::VectorRow{"a", {1, 0}}),
       {1, 0},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScoreMap m;
    score_scanned_vectors(c.rows, c.query, m);
    EXPECT_EQ(m.size(), c.hits);
  }
  std::vector<store::VectorRow> many;
  for (int i = 0; i < 300; ++i) many.push_back({"c" + std::to_string(i), {1, 0}});
  ScoreMap all;
  score_scanned_vectors(many, std::vector<float>{1, 0}, all);
  EXPECT_EQ(all.size(), 300u);
}

// The one-pass scan gives what the scan and the scoring give one after the other.
TEST_F(VectorSearchTest, ScanningAndScoringInOnePassGivesTheSameHits) {
  add_kb("kb_a");
  add_kb("kb_b");
  std::mt19937 rng(3);
  std::normal_distribution<float> value;
  for (int i = 0; i < 50; ++i) add_row("a" + std::to_string(i), {value(rng), value(rng)});
  add_row("failed", {1, 0}, "failed", 0);
  add_row("wide", {1, 0, 0});
  add_row("b_wide", {1, 0, 0}, "indexed", 0, "kb_b");  // the first row of kb_b: nothing counts
  add_row("b_narrow", {1, 0}, "indexed", 0, "kb_b");
  for (const char* kb : {"kb_a", "kb_b"}) {
    for (const std::vector<float>& query :
         std::vector<std::vector<float>>{{1, 0}, {0, 1}, {0.3f, -0.7f}, {0, 0}, {1, 0, 0}}) {
      SCOPED_TRACE(std::string(kb) + " " + std::to_string(query.size()));
      Result<std::vector<store::VectorRow>> rows = scan_vectors(*state_, kb);
      ASSERT_TRUE(rows.ok());
      ScoreMap two_steps, one_pass;
      score_scanned_vectors(*rows, query, two_steps);
      ASSERT_TRUE(scan_and_score_vectors(*state_, kb, query, one_pass).ok());
      EXPECT_EQ(one_pass, two_steps);
    }
  }
}

class WarmCacheTest : public VectorLoadTest {
 protected:
  void SetUp() override {
    VectorLoadTest::SetUp();
    set_setting("embed_provider", "hash");
    set_setting("embed_dim", "2");  // hashing vectors are at least 64 wide
  }
};

TEST_F(WarmCacheTest, AnEmptyDatabaseEndsQuietly) {
  warm_vector_cache(*state_);
  EXPECT_EQ(state_->vector_cache.entry_count(), 0u);
}

TEST_F(WarmCacheTest, LoadsTheKnowledgeBaseWithTheMostVectors) {
  set_setting("embed_dim", "64");
  add_kb("kb_a");
  add_kb("kb_b");
  const std::vector<float> wide(64, 0.5f);
  add_row("a1", wide, "indexed", 0, "kb_a");
  add_row("b1", wide, "indexed", 0, "kb_b");
  add_row("b2", wide, "indexed", 0, "kb_b");
  warm_vector_cache(*state_);
  EXPECT_EQ(state_->vector_cache.entry_count(), 1u);
  EXPECT_NE(get_cached_vectors(state_->vector_cache, "kb_b", "hash:64", 64), nullptr);
  // Loaded once: a second warm-up finds it cached.
  warm_vector_cache(*state_);
  EXPECT_EQ(state_->vector_cache.entry_count(), 1u);
}

TEST_F(WarmCacheTest, DiscardsAMatrixOfAnotherWidthThanConfigured) {
  add_kb("kb_a");
  add_row("a1", {1, 0});
  warm_vector_cache(*state_);  // configured 2, signature "hash:64": the width 2 is read as is
  EXPECT_EQ(state_->vector_cache.entry_count(), 1u);
  invalidate_vector_cache(state_->vector_cache);
  set_setting("embed_dim", "3");
  warm_vector_cache(*state_);
  EXPECT_EQ(state_->vector_cache.entry_count(), 0u);
  EXPECT_TRUE(begin_vector_load(state_->vector_cache, "kb_a"));  // mark cleared
}

TEST_F(WarmCacheTest, ReadsApartFromTheDatabaseLockAndAWriteMeanwhileMakesTheMatrixStale) {
  add_kb("kb_a");
  // Enough rows for the load to be held after its first ones; "best" is the query's own.
  exec("BEGIN");
  add_row("best", {1, 0});
  for (int i = 0; i < 3000; ++i) add_row("r" + std::to_string(i), {0.5f, 1});
  exec("COMMIT");

  testing::HeldLoad held;
  std::thread loader([&] { warm_vector_cache_with(*state_, held.hooks()); });
  ASSERT_TRUE(held.wait_held());
  // While the rows are read, the database lock is free: a document goes, as its deletion
  // takes it away, and the cache is invalidated after the write.
  std::future<void> deleted = std::async(std::launch::async, [&] {
    run("DELETE FROM vectors WHERE chunk_id='best'");
    invalidate_vector_cache(state_->vector_cache);
  });
  const bool answered = deleted.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  held.release();
  loader.join();
  ASSERT_TRUE(answered) << "the write waited for the load";

  // The matrix read before the deletion is never served ...
  EXPECT_EQ(get_cached_vectors(state_->vector_cache, "kb_a", "hash:64", 2), nullptr);
  // ... the next search loads again and no longer finds the deleted row.
  Result<std::optional<ScoreMap>> found =
      vector_search(*state_, "kb_a", "hash:64", std::vector<float>{1, 0});
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->size(), kMaxVectorHits);
  EXPECT_EQ((*found)->count("best"), 0u);
}

}  // namespace
}  // namespace tess::retrieval
