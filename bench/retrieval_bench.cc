// The hot path of a vector search: scoring one query against a cached matrix of 100,000
// vectors of 384 floats (the local model's width) and keeping the best 256, beside the plain
// loop of bench_plain_scan.h on as many threads, in the same run (bench_ratio.h). The first
// row uses the worker threads a search of this size gets on this machine, the second stays
// on one thread. "queries_per_second" is whole searches per second of the project's side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench_load.h"
#include "bench_plain_scan.h"
#include "bench_ratio.h"
#include "retrieval/core/vector_cache.h"
#include "retrieval/vector_score.h"

namespace tess::retrieval {
namespace {

constexpr size_t kRows = 100'000;
constexpr size_t kWidth = 384;

std::vector<float> random_unit(std::mt19937& rng) {
  std::normal_distribution<float> dist;
  std::vector<float> v(kWidth);
  float sum = 0;
  for (float& x : v) {
    x = dist(rng);
    sum += x * x;
  }
  for (float& x : v) x /= std::sqrt(sum);
  return v;
}

const KbVectors& matrix() {
  static const KbVectors v = [] {
    std::mt19937 rng(42);
    KbVectors out;
    out.width = kWidth;
    out.signature = "onnx:bench";
    out.matrix.reserve(kRows * kWidth);
    for (size_t r = 0; r < kRows; ++r) {
      const std::vector<float> row = random_unit(rng);
      out.matrix.insert(out.matrix.end(), row.begin(), row.end());
      out.norms.push_back(1.0f);
      out.chunk_ids.push_back("doc_0123456789abcdef_c" + std::to_string(r));
    }
    return out;
  }();
  return v;
}

void score(benchmark::State& state, unsigned cores) {
  bench::LoadCounter load;
  const KbVectors& v = matrix();
  std::mt19937 rng(7);
  // A query near one stored row, so a realistic number of rows clears the threshold.
  std::vector<float> query = random_unit(rng);
  for (size_t i = 0; i < kWidth; ++i) query[i] = 0.5f * query[i] + 0.5f * v.matrix[i];
  const size_t workers = kRows < kParallelRows ? 1 : vector_worker_count(kRows, cores);
  runtime::HelperThreads helpers(kMaxWorkers, std::chrono::seconds(10));
  bench::RatioTimer timer;
  for (auto _ : state) {
    timer.iteration(
        state,
        [&] {
          ScoreMap hits = score_cached_vectors(helpers, v, query, cores).value();
          benchmark::DoNotOptimize(hits);
        },
        [&] {
          benchmark::DoNotOptimize(bench::plain_top(v.matrix, v.norms, kWidth, query, workers));
        });
  }
  timer.report(state);
  load.report(state);
  state.counters["queries_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["workers"] = static_cast<double>(workers);
}

void BM_Score100kVectors(benchmark::State& state) { score(state, scoring_core_count()); }
void BM_Score100kVectorsOneThread(benchmark::State& state) { score(state, 1); }

BENCHMARK(BM_Score100kVectors)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Score100kVectorsOneThread)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess::retrieval
