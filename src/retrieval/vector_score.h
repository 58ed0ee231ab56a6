// Cosine scoring of one query vector against a cached matrix (KbVectors): every row is
// compared, in 32-bit floats, on the calling thread, or for large matrices in blocks beside it
// on the helper threads, and only the best 256 rows above the 0.05 threshold are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"
#include "retrieval/core/vector_cache.h"
#include "retrieval/ranking.h"
#include "runtime/helper_threads.h"

namespace tess::retrieval {

// A cosine must be above this to count as a hit, on every vector path.
inline constexpr float kMinCosine = 0.05f;
// The cached path keeps at most this many hits.
inline constexpr size_t kMaxVectorHits = 256;
// Below this many rows scoring stays on the calling thread.
inline constexpr size_t kParallelRows = 20'000;
// One worker per this many rows, rounded up.
inline constexpr size_t kRowsPerWorker = 25'000;
inline constexpr size_t kMaxWorkers = 8;
// The rows of a parallel scoring are cut into this many blocks per worker: a worker that
// starts late then costs the scoring its own share, not a worker's whole part.
inline constexpr size_t kBlocksPerWorker = 8;

struct VectorHit {
  uint32_t row = 0;
  float cosine = 0;
};

// 8-lane fused multiply-add over full blocks of 8, lanes summed in lane order, the rest added
// one product at a time. Over the shorter length. Needs AVX2 and FMA: check
// `simd_dot_available()` first.
float dot_simd(std::span<const float> a, std::span<const float> b);
// Whether the processor has AVX2 and FMA; tested once per process.
bool simd_dot_available();
// A 32-bit sum in index order, each product rounded before it is added. Over the shorter length.
float dot_scalar(std::span<const float> a, std::span<const float> b);

// Hits of rows [start, end) in row order: cos = dot / (row norm x query norm), kept when above
// 0.05; rows whose denominator is 0 or below are skipped.
std::vector<VectorHit> score_rows(std::span<const float> query, float query_norm,
                                  const KbVectors& v, size_t start, size_t end);

// The best `keep` hits of rows [start, end) as score_rows finds them: the highest cosines, and
// among equal cosines the lower row. In no particular order. Gathered in a buffer of twice
// `keep`, so a matrix whose every row clears the threshold costs no more memory than one with
// few hits.
std::vector<VectorHit> best_rows(std::span<const float> query, float query_norm, const KbVectors& v,
                                 size_t start, size_t end, size_t keep);

// Scores rows [start, end) of a matrix in row order. May throw (an allocation failing).
using BlockScorer = std::function<std::vector<VectorHit>(size_t start, size_t end)>;

// The rows in blocks of `block` rows (the last may be shorter; 0: all rows in one block),
// taken in turn by at most `workers` runners side by side on `helpers` (the last on the
// calling thread, and every runner no helper has begun): each runner scores the next block
// nobody has begun until none is left. All end before returning; hits concatenated in block
// order, so in ascending row order. A block that fails fails the whole scoring with "vector
// scoring failed: ...", and no block is begun after it: the hits of the other blocks alone
// would be a shorter list that looks complete.
Result<std::vector<VectorHit>> score_blocks(runtime::HelperThreads& helpers,
                                            const BlockScorer& score, size_t rows, size_t workers,
                                            size_t block);

// score_blocks over score_rows of the matrix.
Result<std::vector<VectorHit>> score_rows_parallel(runtime::HelperThreads& helpers,
                                                   std::span<const float> query, float query_norm,
                                                   const KbVectors& v, size_t rows, size_t workers,
                                                   size_t block);

// min(cores, max(ceil(rows / 25,000), 1), 8); 1 when cores is 0. Only used from 20,000 rows.
size_t vector_worker_count(size_t rows, unsigned cores);

// Physical cores as the system reports them, else logical processors; read once per process.
unsigned scoring_core_count();

// Steps of the cached search once a matrix is at hand: an empty map unless the matrix has
// rows of exactly the query's width and the query's norm is not 0; otherwise the best 256
// hits as chunk id -> cosine (each worker keeps its block's best 256, and the best of those
// stay; among hits tied at the 256th place the lower rows). `cores` sizes the blocks run on
// `helpers`. Fails as score_blocks does.
Result<ScoreMap> score_cached_vectors(runtime::HelperThreads& helpers, const KbVectors& v,
                                      std::span<const float> query, unsigned cores);

}  // namespace tess::retrieval
