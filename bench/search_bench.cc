// Search at 100,000 and 1,000,000 chunks, each line the project's work beside the same work
// done plainly in the same run (see bench_ratio.h): keyword search over the full-text index
// for a rare and a frequent word against the FTS5 statement of the same shape; the scan of a
// two-character Chinese query against SQLite's instr() over the same rows; evidence_search
// against the sum of its plain parts (query embedding, a threaded cosine loop, the FTS5
// statements and the fetch of the candidate rows); the threaded vector scoring against a
// plain loop with the same number of threads.
//
// The databases are generated once into bench-cache/ of the build tree and reused.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "indexing/embed_config.h"
#include "indexing/hash_embedder.h"
#include "retrieval/keyword_search.h"
#include "retrieval/query_terms.h"
#include "retrieval/retrieval_engine.h"
#include "retrieval/vector_score.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace tess::retrieval {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKb = "kb_bench";
constexpr uint64_t kDim = 64;
constexpr size_t kChunksPerDoc = 10;

uint64_t next_random(uint64_t& s) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  return s >> 33;
}

// About 120 characters: English words of a 4,096-word vocabulary, "meeting" in every chunk,
// "quasar" in one chunk of 5,000, a Chinese sentence with 模型 in one chunk of 10.
std::string chunk_text(size_t i, uint64_t& s) {
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                     "ba", "de", "fi", "go", "hu", "je", "po", "ze"};
  std::string out = "Meeting notes " + std::to_string(i) + ":";
  for (int w = 0; w < 16; ++w) {
    const uint64_t r = next_random(s) % 4096;
    out += ' ';
    for (int k = 0; k < 3; ++k) out += kSyllables[(r >> (4 * k)) & 15];
  }
  if (i % 5000 == 17) out += " quasar";
  if (i % 10 == 3) out += " 这个模型的检索结果很好。";
  if (i % 10 == 7) out += " 知识库中的文档被切分。";
  return out;
}

indexing::EmbedConfig bench_config() {
  indexing::EmbedConfig config;
  config.provider = "hash";
  config.dim = kDim;
  return config;
}

Status build_database(const std::string& file, size_t chunks) {
  TESS_ASSIGN_OR_RETURN(sqlite::Connection conn, store::open_database(file));
  TESS_TRY(conn.exec("PRAGMA synchronous=OFF"));
  const std::string signature = indexing::compute_embed_signature(bench_config());
  const int64_t space = indexing::space_to_column(indexing::space_fingerprint(signature));
  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
  TESS_TRY(conn.exec(
      "INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_bench', 'Bench', 't', 't')"));
  TESS_TRY(store::set_setting(conn, "embed_provider", "hash"));
  TESS_TRY(store::set_setting(conn, "embed_dim", std::to_string(kDim)));
  TESS_TRY(store::set_setting(conn, "embed_signature", signature));
  TESS_TRY(store::set_setting(conn, "fts_kb:kb_bench", "ready"));
  TESS_ASSIGN_OR_RETURN(sqlite::Statement doc,
                        conn.prepare("INSERT INTO docs(id, kb_id, name, path, doc_type, "
                                     "updated_at, searchable) VALUES(?1,?2,?3,?4,'TXT','t',1)"));
  TESS_ASSIGN_OR_RETURN(sqlite::Statement chunk,
                        conn.prepare("INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, "
                                     "tokens, created_at) VALUES(?1,?2,?3,1,?4,?5,10,'t')"));
  TESS_ASSIGN_OR_RETURN(sqlite::Statement vector,
                        conn.prepare("INSERT INTO vectors(chunk_id, kb_id, dim, vec, space) "
                                     "VALUES(?1,?2,?3,?4,?5)"));
  uint64_t s = 42;
  for (size_t i = 0; i < chunks; ++i) {
    const std::string doc_id = "doc_" + std::to_string(i / kChunksPerDoc);
    if (i % kChunksPerDoc == 0) {
      TESS_TRY(doc.reset());
      TESS_TRY(doc.bind_all(doc_id, kKb, doc_id + ".txt", "/bench/" + doc_id + ".txt"));
      TESS_TRY(doc.run());
    }
    const std::string id = doc_id + "_c" + std::to_string(i % kChunksPerDoc);
    const std::string text = chunk_text(i, s);
    TESS_TRY(chunk.reset());
    TESS_TRY(chunk.bind_all(id, doc_id, kKb, static_cast<int64_t>(i % kChunksPerDoc), text));
    TESS_TRY(chunk.run());
    const std::vector<float> v = indexing::hash_embed_text(text, kDim);
    const auto* bytes = reinterpret_cast<const uint8_t*>(v.data());
    TESS_TRY(vector.reset());
    TESS_TRY(vector.bind_all(id, kKb, static_cast<int64_t>(kDim),
                             sqlite::Blob(bytes, v.size() * sizeof(float)), space));
    TESS_TRY(vector.run());
  }
  return tx.commit();
}

// The cached database of `chunks` chunks, built on first use.
std::string database(size_t chunks) {
  const fs::path dir = fs::path(TESS_BENCH_CACHE_DIR);
  fs::create_directories(dir);
  const fs::path file = dir / ("search-" + std::to_string(chunks) + ".db");
  if (!fs::exists(file)) {
    const fs::path part = dir / ("search-" + std::to_string(chunks) + ".part.db");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(part.string() + suffix);
    Status built = build_database(part.string(), chunks);
    if (!built.ok()) return {};
    {
      auto conn = sqlite::Connection::open(part.string());
      if (conn.ok()) (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    fs::rename(part, file);
  }
  return file.string();
}

std::shared_ptr<store::AppState> open_state(size_t chunks) {
  const std::string file = database(chunks);
  if (file.empty()) return nullptr;
  auto conn = store::open_database(file);
  if (!conn.ok()) return nullptr;
  return store::new_app_state(std::move(conn).value(), fs::path(file).parent_path(), "", nullptr,
                              nullptr);
}

// The FTS5 statement of the keyword search's shape for each full-text term of the query,
// with the row range read by its two index lookups; every row's id and text are read.
size_t plain_fts(sqlite::Connection& conn, std::string_view query) {
  auto range = conn.prepare_cached(
      "SELECT (SELECT MIN(rowid) FROM chunks WHERE kb_id=?1), "
      "(SELECT MAX(rowid) FROM chunks WHERE kb_id=?1)");
  (void)range->bind_all(kKb);
  (void)range->step();
  const int64_t lo = *range->int64(0);
  const int64_t hi = *range->int64(1);
  auto stmt = conn.prepare_cached(
      "SELECT c.id, c.text FROM chunks_fts CROSS JOIN chunks c ON c.rowid = chunks_fts.rowid "
      "WHERE chunks_fts MATCH ?1 AND chunks_fts.rowid BETWEEN ?2 AND ?3 AND c.kb_id = ?4 "
      "LIMIT ?5");
  size_t bytes = 0;
  for (const std::string& term : fts_terms(query)) {
    (void)stmt->reset();
    (void)stmt->bind_all("\"" + term + "\"", lo, hi, kKb, int64_t{200});
    while (*stmt->step())
      bytes += stmt->text_or_empty_view(0).size() + stmt->text_or_empty_view(1).size();
  }
  return bytes;
}

void keyword(benchmark::State& state, size_t chunks, std::string_view query) {
  std::shared_ptr<store::AppState> app = open_state(chunks);
  if (!app) {
    state.SkipWithError("database");
    return;
  }
  bench::RatioTimer timer;
  for (auto _ : state) {
    timer.iteration(
        state,
        [&] {
          Result<KeywordResult> r = keyword_search(*app, kKb, query);
          benchmark::DoNotOptimize(r);
        },
        [&] {
          auto db = app->db.lock();
          benchmark::DoNotOptimize(plain_fts(*db, query));
        });
  }
  timer.report(state);
}

// Per row: the scan of a query without full-text terms against instr() over the same rows.
void scan(benchmark::State& state, size_t chunks) {
  std::shared_ptr<store::AppState> app = open_state(chunks);
  if (!app) {
    state.SkipWithError("database");
    return;
  }
  bench::RatioTimer timer;
  uint64_t rows = 0;
  for (auto _ : state) {
    timer.iteration(
        state,
        [&] {
          Result<KeywordResult> r = keyword_search(*app, kKb, "模型");
          rows = r.ok() ? r->scanned : 0;
        },
        [&] {
          int64_t cursor = 0;
          uint64_t read = 0;
          while (read < rows) {
            auto db = app->db.lock();
            auto stmt = db->prepare_cached(
                "SELECT rowid, id, instr(text, ?2) FROM chunks WHERE kb_id=?1 AND rowid > ?3 "
                "ORDER BY rowid LIMIT 5000");
            (void)stmt->bind_all(kKb, "模型", cursor);
            uint64_t page = 0;
            while (*stmt->step()) {
              cursor = *stmt->int64(0);
              benchmark::DoNotOptimize(stmt->text_or_empty_view(1));
              benchmark::DoNotOptimize(*stmt->int64(2));
              ++page;
            }
            read += page;
            if (page < 5000) break;
          }
        });
  }
  timer.report(state);
  state.counters["rows"] = static_cast<double>(rows);
}

std::vector<VectorHit> plain_scores(const KbVectors& v, std::span<const float> q, size_t threads) {
  float qq = 0;
  for (float x : q) qq += x * x;
  const float qn = std::sqrt(qq);
  const size_t rows = v.chunk_ids.size();
  const size_t block = (rows + threads - 1) / threads;
  std::vector<std::vector<VectorHit>> parts(threads);
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const size_t end = std::min(rows, (t + 1) * block);
      for (size_t r = t * block; r < end; ++r) {
        const float dot = dot_simd(q, std::span(v.matrix.data() + r * v.width, v.width));
        const float cos = dot / (v.norms[r] * qn);
        if (cos > kMinCosine) parts[t].push_back({static_cast<uint32_t>(r), cos});
      }
    });
  }
  for (std::thread& t : pool) t.join();
  std::vector<VectorHit> hits;
  for (auto& p : parts) hits.insert(hits.end(), p.begin(), p.end());
  if (hits.size() > 256) {
    std::nth_element(hits.begin(), hits.begin() + 255, hits.end(),
                     [](const VectorHit& a, const VectorHit& b) { return a.cosine > b.cosine; });
    hits.resize(256);
  }
  return hits;
}

KbVectors read_matrix(store::AppState& app) {
  KbVectors v;
  v.width = kDim;
  auto db = app.db.lock();
  auto stmt = db->prepare("SELECT chunk_id, vec FROM vectors WHERE kb_id=?1");
  (void)stmt->bind_all(kKb);
  while (*stmt->step()) {
    v.chunk_ids.push_back(*stmt->text(0));
    const std::vector<uint8_t> blob = *stmt->blob(1);
    const size_t at = v.matrix.size();
    v.matrix.resize(at + kDim);
    std::memcpy(v.matrix.data() + at, blob.data(), kDim * sizeof(float));
    float s = 0;
    for (size_t i = 0; i < kDim; ++i) s += v.matrix[at + i] * v.matrix[at + i];
    v.norms.push_back(std::sqrt(s));
  }
  return v;
}

void evidence(benchmark::State& state, size_t chunks) {
  std::shared_ptr<store::AppState> app = open_state(chunks);
  if (!app) {
    state.SkipWithError("database");
    return;
  }
  const std::string query = "quasar meeting";
  const KbVectors matrix = read_matrix(*app);
  const size_t threads = vector_worker_count(matrix.chunk_ids.size(), scoring_core_count());
  // The first search loads the cache, as the start-up warm-up would.
  (void)retrieve_evidence(*app, query, query, kKb, 6);
  bench::RatioTimer timer;
  for (auto _ : state) {
    timer.iteration(
        state,
        [&] {
          Result<RetrievedEvidence> r = retrieve_evidence(*app, query, query, kKb, 6);
          benchmark::DoNotOptimize(r);
        },
        [&] {
          const std::vector<float> q = indexing::hash_embed_text(query, kDim);
          std::vector<VectorHit> hits = plain_scores(matrix, q, std::max<size_t>(threads, 1));
          auto db = app->db.lock();
          benchmark::DoNotOptimize(plain_fts(*db, query));
          std::string sql =
              "SELECT c.id, c.doc_id, c.kb_id, c.page, c.ord, c.text, d.name FROM chunks c "
              "JOIN docs d ON d.id=c.doc_id WHERE c.id IN (";
          const size_t n = std::min<size_t>(hits.size(), 24);
          for (size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ",?";
          sql += ")";
          auto fetch = db->prepare(sql);
          for (size_t i = 0; i < n; ++i)
            (void)fetch->bind(static_cast<int>(i + 1), matrix.chunk_ids[hits[i].row]);
          while (*fetch->step()) benchmark::DoNotOptimize(fetch->text_or_empty_view(5));
        });
  }
  timer.report(state);
  state.counters["threads"] = static_cast<double>(threads);
}

// In-memory rows of width 384 (the local model's), scored on two threads both ways.
void vectors(benchmark::State& state, size_t rows) {
  constexpr size_t kWidth = 384;
  constexpr unsigned kThreads = 2;
  KbVectors v;
  v.width = kWidth;
  v.matrix.resize(rows * kWidth);
  uint64_t s = 7;
  for (float& x : v.matrix) x = static_cast<float>(next_random(s) % 2001) / 1000.0f - 1.0f;
  for (size_t r = 0; r < rows; ++r) {
    float sum = 0;
    for (size_t i = 0; i < kWidth; ++i) sum += v.matrix[r * kWidth + i] * v.matrix[r * kWidth + i];
    v.norms.push_back(std::sqrt(sum));
    v.chunk_ids.push_back("doc_0123456789abcdef_c" + std::to_string(r));
  }
  std::vector<float> q(v.matrix.begin(), v.matrix.begin() + kWidth);
  bench::RatioTimer timer;
  for (auto _ : state) {
    timer.iteration(
        state, [&] { benchmark::DoNotOptimize(score_cached_vectors(v, q, kThreads).value()); },
        [&] { benchmark::DoNotOptimize(plain_scores(v, q, vector_worker_count(rows, kThreads))); });
  }
  timer.report(state);
  state.counters["threads"] = static_cast<double>(vector_worker_count(rows, kThreads));
}

void BM_KeywordRare100k(benchmark::State& s) { keyword(s, 100'000, "quasar"); }
void BM_KeywordFrequent100k(benchmark::State& s) { keyword(s, 100'000, "meeting"); }
void BM_KeywordRare1M(benchmark::State& s) { keyword(s, 1'000'000, "quasar"); }
void BM_KeywordFrequent1M(benchmark::State& s) { keyword(s, 1'000'000, "meeting"); }
void BM_ScanChinese100k(benchmark::State& s) { scan(s, 100'000); }
void BM_ScanChinese1M(benchmark::State& s) { scan(s, 1'000'000); }
void BM_Evidence100k(benchmark::State& s) { evidence(s, 100'000); }
void BM_Evidence1M(benchmark::State& s) { evidence(s, 1'000'000); }
void BM_Vectors100k(benchmark::State& s) { vectors(s, 100'000); }
void BM_Vectors1M(benchmark::State& s) { vectors(s, 1'000'000); }

BENCHMARK(BM_KeywordRare100k)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeywordFrequent100k)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeywordRare1M)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeywordFrequent1M)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanChinese100k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanChinese1M)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evidence100k)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evidence1M)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vectors100k)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vectors1M)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess::retrieval
