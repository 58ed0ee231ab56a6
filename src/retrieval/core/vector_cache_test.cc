/*
 * Exercises the vector cache through its free functions, on matrices small enough for their charge
 * to be worked out by hand. The helper stamps each matrix with the generation in force when it is
 * built, so a test makes one stale by calling invalidate_vector_cache after building it. Every
 * test makes its own cache and shares no state with the others. The last three follow a load from
 * its claim, through the clearing of the mark, to the finish of its outcome, once with a second
 * thread really waiting.
 */
#include "retrieval/core/vector_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace tess::retrieval {
namespace {

// `rows` rows of `width` values, chunk ids "c0".."c<rows-1>".
std::shared_ptr<const KbVectors> matrix(VectorCache& cache, size_t rows, size_t width,
                                        std::string signature = "hash:64") {
  auto v = std::make_shared<KbVectors>();
  for (size_t r = 0; r < rows; ++r) v->chunk_ids.push_back("c" + std::to_string(r));
  v->matrix.assign(rows * width, 1.0f);
  // The norms are filler and do not match the rows (four ones have norm 2): nothing here computes
  // a score.
  v->norms.assign(rows, 1.0f);
  v->signature = std::move(signature);
  v->width = width;
  // Read when the matrix is built, not when it is put: one built before an invalidation keeps the
  // old number and can no longer hit.
  v->generation = cache.generation();
  return v;
}

TEST(VectorCache, AccountsIdsValuesAndNorms) {
  VectorCache cache;
  // Two ids of 2 bytes: 2 * (2 + 24); 8 values and 2 norms: 4 * 10.
  EXPECT_EQ(accounted_bytes(*matrix(cache, 2, 4)), 2 * 26 + 40u);
  // No ids, values or norms cost nothing: neither the struct itself nor its signature is charged.
  EXPECT_EQ(accounted_bytes(KbVectors{}), 0u);
}

TEST(VectorCache, HitsOnlyForTheSameSignatureWidthAndGeneration) {
  VectorCache cache;
  EXPECT_EQ(cache.generation(), 1u);
  auto v = matrix(cache, 3, 4);
  put_cached_vectors(cache, "kb_a", v);
  // Compares pointers: a hit hands back the very matrix that was put, not an equal copy.
  EXPECT_EQ(get_cached_vectors(cache, "kb_a", "hash:64", 4), v);
  EXPECT_EQ(get_cached_vectors(cache, "kb_b", "hash:64", 4), nullptr);

  struct Case {
    const char* name;
    const char* signature;
    size_t width;
  };
  const Case stale[] = {{"other signature", "hash:128", 4}, {"other width", "hash:64", 8}};
  for (const Case& c : stale) {
    SCOPED_TRACE(c.name);
    // A mismatched lookup removes the entry, so the second case has to put it back before it can
    // test its own mismatch.
    put_cached_vectors(cache, "kb_a", v);
    EXPECT_EQ(get_cached_vectors(cache, "kb_a", c.signature, c.width), nullptr);
    // The stale entry is gone: the first signature misses now too.
    EXPECT_EQ(get_cached_vectors(cache, "kb_a", "hash:64", 4), nullptr);
    EXPECT_EQ(cache.total_bytes(), 0u);
  }
}

TEST(VectorCache, InvalidationEmptiesTheCacheAndStalesALoadInFlight) {
  VectorCache cache;
  put_cached_vectors(cache, "kb_a", matrix(cache, 2, 4));
  auto in_flight = matrix(cache, 2, 4);  // stamped before the invalidation
  invalidate_vector_cache(cache);
  EXPECT_EQ(cache.generation(), 2u);
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.total_bytes(), 0u);

  // The late matrix carries generation 1 while 2 is in force, so after the put the lookup must
  // still miss and leave no entry behind.
  put_cached_vectors(cache, "kb_a", in_flight);
  EXPECT_EQ(get_cached_vectors(cache, "kb_a", "hash:64", 4), nullptr);
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(VectorCache, ReplacingAnEntryKeepsTheTotalExact) {
  VectorCache cache;
  auto small = matrix(cache, 1, 4);
  auto large = matrix(cache, 5, 4);
  // The large one goes first, at 5 * 26 + 4 * (20 + 5) = 230 bytes; the small one costs 26 + 4 * 5
  // = 46. A put that forgot to take off the replaced charge would leave 276.
  put_cached_vectors(cache, "kb_a", large);
  put_cached_vectors(cache, "kb_a", small);
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(cache.total_bytes(), accounted_bytes(*small));
}

TEST(VectorCache, EvictsTheLeastRecentlyUsedUntilTheTotalFits) {
  // Each 10-row, width-4 matrix is charged 10 * (2 + 24) + 4 * (40 + 10) = 460 bytes.
  VectorCache cache(1000);
  // Ten rows keep every id, c0 to c9, at two bytes; an eleventh would have a three-byte id and
  // break the even 26 per row.
  auto a = matrix(cache, 10, 4);
  const uint64_t each = accounted_bytes(*a);
  ASSERT_EQ(each, 460u);
  put_cached_vectors(cache, "kb_a", a);
  put_cached_vectors(cache, "kb_b", matrix(cache, 10, 4));
  ASSERT_NE(get_cached_vectors(cache, "kb_a", "hash:64", 4), nullptr);  // b is now the oldest
  // Three entries make 1380 bytes, over the 1000 allowed. Dropping one leaves 920, which fits, so
  // eviction stops at two.
  put_cached_vectors(cache, "kb_c", matrix(cache, 10, 4));
  EXPECT_EQ(cache.entry_count(), 2u);
  EXPECT_EQ(cache.total_bytes(), 2 * each);
  EXPECT_EQ(get_cached_vectors(cache, "kb_b", "hash:64", 4), nullptr);
  EXPECT_NE(get_cached_vectors(cache, "kb_a", "hash:64", 4), nullptr);
  EXPECT_NE(get_cached_vectors(cache, "kb_c", "hash:64", 4), nullptr);
}

TEST(VectorCache, ALoneEntryOverTheBudgetStays) {
  VectorCache cache(100);
  put_cached_vectors(cache, "kb_a", matrix(cache, 1, 4));
  // kb_a costs 46 bytes and fits. kb_big costs 10 * 26 + 40 * 27 + 4 * (200 + 50) = 2340, over the
  // budget by itself: kb_a goes, and the last entry is kept although the total still does not fit.
  put_cached_vectors(cache, "kb_big", matrix(cache, 50, 4));
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_NE(get_cached_vectors(cache, "kb_big", "hash:64", 4), nullptr);
}

TEST(VectorCache, HeldMatrixOutlivesItsEviction) {
  VectorCache cache;
  put_cached_vectors(cache, "kb_a", matrix(cache, 2, 4));
  auto held = get_cached_vectors(cache, "kb_a", "hash:64", 4);
  // held is a second owner of the matrix, so emptying the cache releases only the cache's share.
  invalidate_vector_cache(cache);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->chunk_ids.size(), 2u);
}

TEST(VectorCache, OneLoaderPerKnowledgeBase) {
  VectorCache cache;
  EXPECT_TRUE(begin_vector_load(cache, "kb_a"));
  EXPECT_FALSE(begin_vector_load(cache, "kb_a"));  // marked: no second load
  EXPECT_TRUE(begin_vector_load(cache, "kb_b"));
  end_vector_load(cache, "kb_a");
  // Clearing a mark that was never set does nothing.
  end_vector_load(cache, "kb_never");
  EXPECT_TRUE(begin_vector_load(cache, "kb_a"));
  invalidate_vector_cache(cache);  // leaves the loading marks alone
  EXPECT_FALSE(begin_vector_load(cache, "kb_b"));
}

// A search that misses joins the load in flight instead of loading a second copy; a bare
// mark, which promises no outcome, sends it to the direct scan.
TEST(VectorCache, ASecondSearchJoinsTheLoadInFlight) {
  VectorCache cache;
  const VectorLoadClaim first = claim_vector_load(cache, "kb_a");
  ASSERT_EQ(first.kind, VectorLoadClaim::Kind::kLoad);
  const VectorLoadClaim second = claim_vector_load(cache, "kb_a");
  ASSERT_EQ(second.kind, VectorLoadClaim::Kind::kWait);
  EXPECT_EQ(second.outcome, first.outcome);
  // Both ways of starting a load use the same marks, so a claimed load refuses a bare one too.
  EXPECT_FALSE(begin_vector_load(cache, "kb_a"));

  ASSERT_TRUE(begin_vector_load(cache, "kb_b"));
  const VectorLoadClaim bare = claim_vector_load(cache, "kb_b");
  EXPECT_EQ(bare.kind, VectorLoadClaim::Kind::kScan);
  EXPECT_EQ(bare.outcome, nullptr);

  // Cleared: the next search loads again, with an outcome of its own.
  end_vector_load(cache, "kb_a");
  const VectorLoadClaim again = claim_vector_load(cache, "kb_a");
  EXPECT_EQ(again.kind, VectorLoadClaim::Kind::kLoad);
  // first still holds its outcome, so the new one cannot sit at the same address and the
  // comparison means something.
  EXPECT_NE(again.outcome, first.outcome);
}

TEST(VectorCache, AWaiterWakesWithWhatTheLoadHandsOver) {
  VectorCache cache;
  const VectorLoadClaim load = claim_vector_load(cache, "kb_a");
  const VectorLoadClaim join = claim_vector_load(cache, "kb_a");
  ASSERT_EQ(join.kind, VectorLoadClaim::Kind::kWait);
  std::future<std::shared_ptr<const KbVectors>> waiter = std::async(
      std::launch::async, [&] { return wait_for_vector_load(cache, *join.outcome, "hash:64", 4); });
  // Makes sure the other thread has entered wait() before the finish below, so the test covers a
  // waiter that came first. The thirty seconds are a limit, not a delay.
  ASSERT_TRUE(load.outcome->wait_for_waiters(1, std::chrono::seconds(30)));
  const auto v = matrix(cache, 3, 4);
  end_vector_load(cache, "kb_a");
  // Nothing is put in the cache here: the waiter gets the matrix through the outcome alone.
  load.outcome->finish(v);
  load.outcome->finish(nullptr);  // only the first counts
  EXPECT_EQ(waiter.get(), v);
  // One that comes after the end gets the same.
  EXPECT_EQ(wait_for_vector_load(cache, *join.outcome, "hash:64", 4), v);
}

TEST(VectorCache, AWaiterGetsNothingUnlessTheLoadedMatrixIsCurrent) {
  struct Case {
    const char* name;
    bool loaded;
    size_t rows;
    const char* signature;
    size_t width;
    bool invalidated_meanwhile;
    bool usable;
  };
  const Case cases[] = {
      {"current", true, 3, "hash:64", 4, false, true},
      {"the load gave nothing", false, 0, "hash:64", 4, false, false},
      {"no row was accepted", true, 0, "hash:64", 4, false, false},
      {"another signature", true, 3, "hash:128", 4, false, false},
      {"another width", true, 3, "hash:64", 8, false, false},
      {"made stale during the load", true, 3, "hash:64", 4, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VectorCache cache;
    VectorLoadOutcome outcome;
    // The matrix is always signed hash:64 and 4 wide; a case's signature and width are what the
    // waiter asks for. Zero rows give a matrix that exists but is unusable, unlike the null of a
    // failed load.
    const auto v = c.loaded ? matrix(cache, c.rows, 4) : nullptr;
    if (c.invalidated_meanwhile) invalidate_vector_cache(cache);
    // Finished before the wait begins, so the wait returns at once and no second thread is needed.
    outcome.finish(v);
    EXPECT_EQ(wait_for_vector_load(cache, outcome, c.signature, c.width) != nullptr, c.usable);
  }
}

}  // namespace
}  // namespace tess::retrieval
