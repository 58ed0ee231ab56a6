#include "retrieval/vector_score.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "base/escaped_exception.h"
#include "runtime/cpu_info.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TESS_HAVE_X86_SIMD 1
#else
#define TESS_HAVE_X86_SIMD 0
#endif

namespace tess::retrieval {
namespace {

// The remaining products one at a time. Kept out of the AVX2/FMA function and built without
// contraction, so every product is rounded before it is added, as on a processor without FMA.
__attribute__((optimize("fp-contract=off"))) float add_products(float sum, const float* a,
                                                                const float* b, size_t from,
                                                                size_t to) {
  for (size_t i = from; i < to; ++i) {
    const float product = a[i] * b[i];
    sum += product;
  }
  return sum;
}

#if TESS_HAVE_X86_SIMD
__attribute__((target("avx2,fma"))) float fma_blocks(const float* a, const float* b,
                                                     size_t blocks) {
  __m256 acc = _mm256_setzero_ps();
  for (size_t i = 0; i < blocks; ++i) {
    acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + 8 * i), _mm256_loadu_ps(b + 8 * i), acc);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, acc);
  float sum = lanes[0];
  for (int lane = 1; lane < 8; ++lane) sum += lanes[lane];
  return sum;
}
#endif

}  // namespace

bool simd_dot_available() {
#if TESS_HAVE_X86_SIMD
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
#else
  return false;
#endif
}

float dot_simd(std::span<const float> a, std::span<const float> b) {
  const size_t n = std::min(a.size(), b.size());
#if TESS_HAVE_X86_SIMD
  const size_t blocks = n / 8;
  const float head = fma_blocks(a.data(), b.data(), blocks);
  return add_products(head, a.data(), b.data(), blocks * 8, n);
#else
  return add_products(0.0f, a.data(), b.data(), 0, n);
#endif
}

float dot_scalar(std::span<const float> a, std::span<const float> b) {
  return add_products(0.0f, a.data(), b.data(), 0, std::min(a.size(), b.size()));
}

namespace {

// Calls `keep` with every hit of rows [start, end), in row order: cos = dot / (row norm x
// query norm) above 0.05; rows whose denominator is 0 or below are skipped (a NaN
// denominator goes on and yields a NaN cosine, which is not kept).
template <typename Keep>
void for_each_hit(std::span<const float> query, float query_norm, const KbVectors& v, size_t start,
                  size_t end, Keep&& keep) {
  const bool simd = simd_dot_available();
  const size_t width = v.width;
  for (size_t r = start; r < end; ++r) {
    const std::span<const float> row(v.matrix.data() + r * width, width);
    const float dot = simd ? dot_simd(query, row) : dot_scalar(query, row);
    const float den = v.norms[r] * query_norm;
    if (den <= 0.0f) continue;
    const float cosine = dot / den;
    if (cosine > kMinCosine) keep(VectorHit{static_cast<uint32_t>(r), cosine});
  }
}

// The better of two hits comes first: the higher cosine, then the lower row. A total order
// on the kept hits (their cosines are above the threshold, so never NaN).
bool better_hit(const VectorHit& a, const VectorHit& b) {
  if (a.cosine != b.cosine) return a.cosine > b.cosine;
  return a.row < b.row;
}

// better_hit as the standard algorithms take it, so that they inline it.
struct BetterHit {
  bool operator()(const VectorHit& a, const VectorHit& b) const { return better_hit(a, b); }
};

}  // namespace

std::vector<VectorHit> score_rows(std::span<const float> query, float query_norm,
                                  const KbVectors& v, size_t start, size_t end) {
  std::vector<VectorHit> hits;
  for_each_hit(query, query_norm, v, start, end, [&](VectorHit hit) { hits.push_back(hit); });
  return hits;
}

std::vector<VectorHit> best_rows(std::span<const float> query, float query_norm, const KbVectors& v,
                                 size_t start, size_t end, size_t keep) {
  // Hits are gathered until twice `keep` are held; then the best `keep` stay, and the worst of
  // those becomes the bar a later hit must beat. Most rows of a large block fall below the
  // bar, so they cost one comparison, and the selection runs once per `keep` hits that pass.
  std::vector<VectorHit> kept;
  const size_t rows = end > start ? end - start : 0;
  keep = std::min(keep, rows);
  if (keep == 0) return kept;
  kept.reserve(std::min(2 * keep, rows));
  std::optional<VectorHit> bar;
  const auto cut = [&] {
    std::nth_element(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(keep - 1), kept.end(),
                     BetterHit());
    kept.resize(keep);
    bar = kept.back();
  };
  for_each_hit(query, query_norm, v, start, end, [&](VectorHit hit) {
    if (bar && !better_hit(hit, *bar)) return;
    kept.push_back(hit);
    if (kept.size() == 2 * keep) cut();
  });
  if (kept.size() > keep) cut();
  return kept;
}

Result<std::vector<VectorHit>> score_blocks(runtime::HelperThreads& helpers,
                                            const BlockScorer& score, size_t rows, size_t workers,
                                            size_t block) {
  if (block == 0 || workers <= 1) {
    workers = 1;
    block = std::max<size_t>(rows, 1);
  }
  const size_t blocks = rows == 0 ? 1 : (rows + block - 1) / block;
  workers = std::min(workers, blocks);
  std::vector<std::vector<VectorHit>> parts(blocks);
  std::vector<std::string> failures(blocks);  // per block: what it threw, empty when none
  // Each runner takes the next block nobody has begun, so a runner that starts late (a helper
  // woken late beside other work) leaves its share to the others instead of a fixed block.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const std::function<void()> runner = [&] {
    for (size_t j = next.fetch_add(1); j < blocks && !failed.load(); j = next.fetch_add(1)) {
      const size_t start = j * block;
      const size_t end = std::min(rows, start + block);
      failures[j] = escaped_exception([&] { parts[j] = score(start, end); }).value_or("");
      if (!failures[j].empty()) failed.store(true);
    }
  };
  const std::vector<std::function<void()>> runs(workers, runner);
  helpers.run(runs);
  for (const std::string& failure : failures) {
    if (!failure.empty()) return Error::text("vector scoring failed: " + failure);
  }
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  std::vector<VectorHit> hits;
  hits.reserve(total);
  for (const auto& part : parts) hits.insert(hits.end(), part.begin(), part.end());
  return hits;
}

Result<std::vector<VectorHit>> score_rows_parallel(runtime::HelperThreads& helpers,
                                                   std::span<const float> query, float query_norm,
                                                   const KbVectors& v, size_t rows, size_t workers,
                                                   size_t block) {
  return score_blocks(
      helpers,
      [&](size_t start, size_t end) { return score_rows(query, query_norm, v, start, end); }, rows,
      workers, block);
}

size_t vector_worker_count(size_t rows, unsigned cores) {
  if (cores == 0) return 1;
  const size_t by_rows = std::max<size_t>((rows + kRowsPerWorker - 1) / kRowsPerWorker, 1);
  return std::min({static_cast<size_t>(cores), by_rows, kMaxWorkers});
}

unsigned scoring_core_count() {
  static const unsigned cores =
      runtime::physical_core_count().value_or(runtime::logical_processor_count());
  return cores;
}

Result<ScoreMap> score_cached_vectors(runtime::HelperThreads& helpers, const KbVectors& v,
                                      std::span<const float> query, unsigned cores) {
  ScoreMap out;
  const size_t width = query.size();
  if (v.width == 0 || v.width != width) return out;
  // Rows fully backed by ids, norms and values; the loader keeps these equal.
  const size_t rows = std::min({v.chunk_ids.size(), v.norms.size(), v.matrix.size() / width});
  if (rows == 0) return out;

  float sum = 0.0f;
  for (float q : query) sum += q * q;
  if (sum == 0.0f) return out;
  const float query_norm = std::sqrt(sum);

  const size_t workers = rows < kParallelRows ? 1 : vector_worker_count(rows, cores);
  const size_t blocks = workers * kBlocksPerWorker;
  TESS_ASSIGN_OR_RETURN(std::vector<VectorHit> hits,
                        score_blocks(
                            helpers,
                            [&](size_t start, size_t end) {
                              return best_rows(query, query_norm, v, start, end, kMaxVectorHits);
                            },
                            rows, workers, workers <= 1 ? 0 : (rows + blocks - 1) / blocks));

  if (hits.size() > kMaxVectorHits) {
    std::nth_element(hits.begin(), hits.begin() + kMaxVectorHits, hits.end(), BetterHit());
    hits.resize(kMaxVectorHits);
  }
  out.reserve(hits.size());
  for (const VectorHit& h : hits) out[v.chunk_ids[h.row]] = static_cast<double>(h.cosine);
  return out;
}

}  // namespace tess::retrieval
