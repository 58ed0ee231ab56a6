// Search at 100,000 and 1,000,000 chunks, each row the project's work beside the same work
// done plainly in the same run (see bench_ratio.h), with the machine's load beside it:
//
// - keyword search of five terms of each class: rare (about one chunk in 5000 or fewer),
//   medium (one chunk in 100 to 300), frequent (nine chunks in ten or more) and three
//   ideographs of Chinese text (one Chinese chunk in 20), one term an iteration in turn,
//   against the bare statement a user would write: the first 200 rows matching the quoted
//   term, their texts read through the chunks table; and the five frequent terms as one
//   query against that statement once per term;
// - the scan of a two-ideograph query (no full-text term) against instr() over the same rows;
// - loading a knowledge base's vectors into the cache against a plain loop over
//   SELECT chunk_id, vec FROM vectors on a connection of its own;
// - the first evidence_search after start, sent while the start-up load of its knowledge base
//   runs, from the load's start to the search's answer, against the plain read of those rows;
// - evidence_search against the sum of its plain parts (query embedding, a plain threaded
//   cosine loop, the bare FTS5 statement and the fetch of the candidate rows);
// - vector scoring of 384-wide rows that all clear the threshold, as real embeddings do, on
//   8 workers, against a plain loop of 8 std::threads that keep their top 256.
//
// The plain sides use the SQLite C API and standard C++ only. The databases are generated
// once into bench-cache/ of the build tree (bench_corpus.h) and reused.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_corpus.h"
#include "bench_load.h"
#include "bench_plain_scan.h"
#include "bench_plain_search.h"
#include "bench_ratio.h"
#include "indexing/embed_config.h"
#include "indexing/hash_embedder.h"
#include "retrieval/core/vector_cache.h"
#include "retrieval/keyword_search.h"
#include "retrieval/retrieval_engine.h"
#include "retrieval/testing/corpus.h"
#include "retrieval/vector_load.h"
#include "retrieval/vector_score.h"
#include "store/app_state.h"
#include "store/db/database.h"

namespace tess::retrieval {
namespace {

using bench::kCorpusDim;
using bench::kCorpusKb;

std::shared_ptr<store::AppState> open_state(size_t chunks) {
  const std::filesystem::path file = bench::corpus_db(chunks);
  if (file.empty()) return nullptr;
  auto conn = store::open_database(file.string());
  if (!conn.ok()) return nullptr;
  return store::new_app_state(std::move(conn).value(), file.parent_path(), "", nullptr, nullptr);
}

// Five terms of one frequency: generated words of the corpus, its marked words, the numbers
// of its headings and pairs of its Chinese words (corpus.h).
using TermClass = std::array<const char*, 5>;
constexpr TermClass kRareTerms = {"quasar", "25903", "71234", "48016", "93577"};
constexpr TermClass kMediumTerms = {"lantern", "kaloru", "mineti", "savoba", "defigo"};
constexpr TermClass kFrequentTerms = {"meeting", "notes", "meet", "note", "eting"};
constexpr TermClass kChineseTerms = {"时间问", "数据信", "网络计", "安全健", "科学理"};

// One term of the class an iteration, in turn; or, with `one_query`, the five terms as one
// query: five full-text passes, mostly of the same chunks, so most rows of the later passes
// are passed over as taken already, against the bare statement once per term.
void keyword(benchmark::State& state, size_t chunks, const TermClass& terms,
             bool one_query = false) {
  bench::LoadCounter load;
  std::shared_ptr<store::AppState> app = open_state(chunks);
  bench::PlainDb plain(bench::corpus_db(chunks).string());
  if (!app || !plain.ok()) {
    state.SkipWithError("database");
    return;
  }
  sqlite3_stmt* fts = plain.prepare(bench::kPlainFtsSql);
  std::string all_terms;
  std::vector<std::string> quoted;
  for (const char* term : terms) {
    all_terms += all_terms.empty() ? term : " " + std::string(term);
    quoted.push_back("\"" + std::string(term) + "\"");
  }
  bench::RatioTimer timer;
  size_t turn = 0;
  size_t hits = 0;
  for (auto _ : state) {
    const size_t t = turn++ % terms.size();
    timer.iteration(
        state,
        [&] {
          const std::string_view query = one_query ? std::string_view(all_terms) : terms[t];
          Result<KeywordResult> r = keyword_search(*app, kCorpusKb, query);
          hits += r.ok() ? r->hits.size() : 0;
          benchmark::DoNotOptimize(r);
        },
        [&] {
          for (size_t i = 0; i < quoted.size(); ++i) {
            if (one_query || i == t) benchmark::DoNotOptimize(bench::plain_fts(fts, quoted[i]));
          }
        });
  }
  timer.report(state);
  load.report(state);
  state.counters["hits"] =
      static_cast<double>(hits) / static_cast<double>(std::max<size_t>(turn, 1));
}

// Per row: the scan of a query without full-text terms against instr() over the same rows,
// page by page in row order as the scan reads them.
void scan(benchmark::State& state, size_t chunks) {
  bench::LoadCounter load;
  std::shared_ptr<store::AppState> app = open_state(chunks);
  bench::PlainDb plain(bench::corpus_db(chunks).string());
  if (!app || !plain.ok()) {
    state.SkipWithError("database");
    return;
  }
  sqlite3_stmt* page = plain.prepare(
      "SELECT rowid, id, instr(text, ?2) FROM chunks WHERE kb_id=?1 AND rowid > ?3 "
      "ORDER BY rowid LIMIT 5000");
  bench::RatioTimer timer;
  uint64_t rows = 0;
  for (auto _ : state) {
    timer.iteration(
        state,
        [&] {
          Result<KeywordResult> r = keyword_search(*app, kCorpusKb, "模型");
          rows = r.ok() ? r->scanned : 0;
        },
        [&] {
          int64_t cursor = 0;
          uint64_t read = 0;
          while (read < rows) {
            sqlite3_reset(page);
            sqlite3_bind_text(page, 1, kCorpusKb.data(), static_cast<int>(kCorpusKb.size()),
                              SQLITE_STATIC);
            sqlite3_bind_text(page, 2, "模型", -1, SQLITE_STATIC);
            sqlite3_bind_int64(page, 3, cursor);
            uint64_t n = 0;
            while (sqlite3_step(page) == SQLITE_ROW) {
              cursor = sqlite3_column_int64(page, 0);
              benchmark::DoNotOptimize(sqlite3_column_text(page, 1));
              benchmark::DoNotOptimize(sqlite3_column_int64(page, 2));
              ++n;
            }
            read += n;
            if (n < 5000) break;
          }
        });
  }
  timer.report(state);
  load.report(state);
  state.counters["rows"] = static_cast<double>(rows);
}

// The cache load of the whole knowledge base against the plain read of the same rows.
void load_vectors(benchmark::State& state, size_t chunks) {
  bench::LoadCounter load;
  std::shared_ptr<store::AppState> app = open_state(chunks);
  if (!app) {
    state.SkipWithError("database");
    return;
  }
  const std::string file = bench::corpus_db(chunks).string();
  const std::string signature =
      indexing::compute_embed_signature(testing::corpus_embed_config(kCorpusDim));
  bench::RatioTimer timer;
  size_t rows = 0;
  for (auto _ : state) {
    timer.iteration(
        state,
        [&] {
          Result<KbVectors> v =
              load_kb_vectors_apart(*app, kCorpusKb, signature, 1, static_cast<size_t>(kCorpusDim));
          rows = v.ok() ? v->chunk_ids.size() : 0;
          benchmark::DoNotOptimize(v);
        },
        [&] { benchmark::DoNotOptimize(bench::plain_read_vectors(file)); });
  }
  timer.report(state);
  load.report(state);
  state.counters["rows"] = static_cast<double>(rows);
}

// The first search after start: the start-up load runs on a thread of its own as the setup
// sequence starts it, and the search is sent once the load has read its first rows, so it
// finds the load under way and waits for it. Timed from the load's start to the search's
// answer, against the plain read of the same rows.
void first_search(benchmark::State& state, size_t chunks) {
  bench::LoadCounter load;
  std::shared_ptr<store::AppState> app = open_state(chunks);
  if (!app) {
    state.SkipWithError("database");
    return;
  }
  const std::string file = bench::corpus_db(chunks).string();
  const std::string query = "lantern meeting";
  bench::RatioTimer timer;
  size_t hybrid = 0;
  for (auto _ : state) {
    // As at start: no matrix in the cache and no vector-space counts.
    invalidate_vector_cache(app->vector_cache);
    timer.iteration(
        state,
        [&] {
          std::promise<void> begun;
          std::once_flag once;
          const auto signal = [&] { std::call_once(once, [&] { begun.set_value(); }); };
          VectorLoadHooks hooks;
          hooks.on_rows = [&](size_t) { signal(); };
          std::thread warm([&] {
            warm_vector_cache_with(*app, hooks);
            signal();  // a load that read too few rows to call the hook
          });
          begun.get_future().wait();
          Result<RetrievedEvidence> r = retrieve_evidence(*app, query, query, kCorpusKb, 6);
          hybrid += r.ok() && r->stats.mode == "hybrid" ? 1 : 0;
          benchmark::DoNotOptimize(r);
          warm.join();
        },
        [&] { benchmark::DoNotOptimize(bench::plain_read_vectors(file)); });
  }
  timer.report(state);
  load.report(state);
  state.counters["hybrid"] = static_cast<double>(hybrid);
}

void evidence(benchmark::State& state, size_t chunks) {
  bench::LoadCounter load;
  std::shared_ptr<store::AppState> app = open_state(chunks);
  const std::string file = bench::corpus_db(chunks).string();
  bench::PlainEvidence plain(file, {"\"lantern\"", "\"meeting\""});
  if (!app || !plain.ok()) {
    state.SkipWithError("database");
    return;
  }
  const std::string query = "lantern meeting";
  // The first search loads the cache, as the start-up warm-up would.
  (void)retrieve_evidence(*app, query, query, kCorpusKb, 6);
  bench::RatioTimer timer;
  for (auto _ : state) {
    timer.iteration(
        state,
        [&] {
          Result<RetrievedEvidence> r = retrieve_evidence(*app, query, query, kCorpusKb, 6);
          benchmark::DoNotOptimize(r);
        },
        [&] { plain.search(query); });
  }
  timer.report(state);
  load.report(state);
  state.counters["threads"] = static_cast<double>(plain.threads());
}

// Rows of width 384 (the local model's) near one shared direction, so every row clears the
// threshold as real embeddings do; scored on 8 workers both ways.
void vectors(benchmark::State& state, size_t rows) {
  bench::LoadCounter load;
  constexpr size_t kWidth = 384;
  constexpr unsigned kWorkers = 8;
  KbVectors v;
  v.width = kWidth;
  v.matrix.resize(rows * kWidth);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise;
  std::vector<float> shared(kWidth);
  for (float& x : shared) x = noise(rng);
  for (size_t r = 0; r < rows; ++r) {
    float sum = 0;
    for (size_t i = 0; i < kWidth; ++i) {
      float& x = v.matrix[r * kWidth + i];
      x = shared[i] + noise(rng);
      sum += x * x;
    }
    v.norms.push_back(std::sqrt(sum));
    v.chunk_ids.push_back("doc_0123456789abcdef_c" + std::to_string(r));
  }
  std::vector<float> q(kWidth);
  for (size_t i = 0; i < kWidth; ++i) q[i] = shared[i] + noise(rng);
  const size_t workers = vector_worker_count(rows, kWorkers);
  size_t cleared = 0;
  for (const auto& hit : bench::plain_top(v.matrix, v.norms, kWidth, q, workers)) {
    cleared += hit.first > kMinCosine ? 1 : 0;
  }
  runtime::HelperThreads helpers(kMaxWorkers, std::chrono::seconds(10));
  bench::RatioTimer timer;
  for (auto _ : state) {
    timer.iteration(
        state,
        [&] { benchmark::DoNotOptimize(score_cached_vectors(helpers, v, q, kWorkers).value()); },
        [&] { benchmark::DoNotOptimize(bench::plain_top(v.matrix, v.norms, kWidth, q, workers)); });
  }
  timer.report(state);
  load.report(state);
  state.counters["threads"] = static_cast<double>(workers);
  state.counters["kept"] = static_cast<double>(cleared);
}

void BM_KeywordMedium100k(benchmark::State& s) { keyword(s, 100'000, kMediumTerms); }
void BM_KeywordMedium1M(benchmark::State& s) { keyword(s, 1'000'000, kMediumTerms); }
void BM_KeywordFrequent100k(benchmark::State& s) { keyword(s, 100'000, kFrequentTerms); }
void BM_KeywordFrequent1M(benchmark::State& s) { keyword(s, 1'000'000, kFrequentTerms); }
void BM_KeywordFrequentQuery100k(benchmark::State& s) { keyword(s, 100'000, kFrequentTerms, true); }
void BM_KeywordFrequentQuery1M(benchmark::State& s) { keyword(s, 1'000'000, kFrequentTerms, true); }
void BM_KeywordRare100k(benchmark::State& s) { keyword(s, 100'000, kRareTerms); }
void BM_KeywordRare1M(benchmark::State& s) { keyword(s, 1'000'000, kRareTerms); }
void BM_KeywordChinese100k(benchmark::State& s) { keyword(s, 100'000, kChineseTerms); }
void BM_KeywordChinese1M(benchmark::State& s) { keyword(s, 1'000'000, kChineseTerms); }
void BM_ScanChinese100k(benchmark::State& s) { scan(s, 100'000); }
void BM_ScanChinese1M(benchmark::State& s) { scan(s, 1'000'000); }
void BM_LoadVectors100k(benchmark::State& s) { load_vectors(s, 100'000); }
void BM_LoadVectors1M(benchmark::State& s) { load_vectors(s, 1'000'000); }
void BM_FirstSearchDuringLoad100k(benchmark::State& s) { first_search(s, 100'000); }
void BM_FirstSearchDuringLoad1M(benchmark::State& s) { first_search(s, 1'000'000); }
void BM_Evidence10k(benchmark::State& s) { evidence(s, 10'000); }
void BM_Evidence100k(benchmark::State& s) { evidence(s, 100'000); }
void BM_Evidence1M(benchmark::State& s) { evidence(s, 1'000'000); }
void BM_Vectors100k(benchmark::State& s) { vectors(s, 100'000); }
void BM_Vectors1M(benchmark::State& s) { vectors(s, 1'000'000); }

#define TESS_KEYWORD_BENCH(name) \
  BENCHMARK(name)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond)
TESS_KEYWORD_BENCH(BM_KeywordMedium100k);
TESS_KEYWORD_BENCH(BM_KeywordMedium1M);
TESS_KEYWORD_BENCH(BM_KeywordFrequent100k);
TESS_KEYWORD_BENCH(BM_KeywordFrequent1M);
TESS_KEYWORD_BENCH(BM_KeywordFrequentQuery100k);
TESS_KEYWORD_BENCH(BM_KeywordFrequentQuery1M);
TESS_KEYWORD_BENCH(BM_KeywordRare100k);
TESS_KEYWORD_BENCH(BM_KeywordRare1M);
TESS_KEYWORD_BENCH(BM_KeywordChinese100k);
TESS_KEYWORD_BENCH(BM_KeywordChinese1M);
BENCHMARK(BM_ScanChinese100k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanChinese1M)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVectors100k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVectors1M)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSearchDuringLoad100k)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSearchDuringLoad1M)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evidence10k)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evidence100k)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evidence1M)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vectors100k)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vectors1M)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess::retrieval
