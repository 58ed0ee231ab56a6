// Write throughput of the store on a real database file: settings upserts, and documents
// written as the index run writes them (one transaction per document holding its row, pages,
// chunks, which the keyword-index trigger indexes, and 384-float vectors). Reports rows/s.
//
// OpenCurrentFile: the open every start makes of a file already at the current layout
// (open_database: the connection pragmas, the schema batch, the upgrade checks, the signature
// seeding and the keyword index), beside the plain open a user would write in the same run:
// sqlite3_open_v2 with the same flags, the three pragmas and one query, whose preparation reads
// the schema as any first statement does. Both close the connection again.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/time.h"
#include "bench_load.h"
#include "bench_ratio.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::store {
namespace {

constexpr int kSettingsUpserts = 100000;
constexpr int kSettingKeys = 1000;  // keys repeat, so most upserts take the update path
// Upserts per transaction. In autocommit every upsert adds one WAL sync (a few thousand per
// second at best), which would measure the disk rather than the statement.
constexpr int kUpsertsPerTransaction = 1000;
constexpr int kDocuments = 1000;
constexpr int kChunksPerDoc = 20;
constexpr int kPagesPerDoc = 4;
constexpr int kDim = 384;

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tess-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  bool ok() const { return !path_.empty(); }
  std::string db_path() const { return (path_ / "tessaloom.db").string(); }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> vector_blob(int seed) {
  std::vector<uint8_t> blob(4 * kDim);
  for (int i = 0; i < kDim; ++i) {
    const float value = static_cast<float>((seed * 31 + i) % 97) / 97.0f;
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int b = 0; b < 4; ++b) blob[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return blob;
}

Status write_document(sqlite::Connection& conn, int n, const std::vector<uint8_t>& blob) {
  const std::string doc_id = "doc_" + std::to_string(n);
  const std::string now = now_iso();
  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
  {
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement doc,
        conn.prepare_cached("INSERT INTO docs(id, kb_id, name, path, doc_type, size_bytes, status, "
                            "progress, source, updated_at, hash, searchable) "
                            "VALUES(?1, 'kb_bench', ?2, ?3, 'TXT', 4096, 'indexed', 100, "
                            "'upload', ?4, '4096:0', 1)"));
    TESS_TRY(doc.bind_all(doc_id, doc_id + ".txt", "/bench/" + doc_id + ".txt", now));
    TESS_TRY(doc.run());
  }
  for (int p = 0; p < kPagesPerDoc; ++p) {
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement page,
        conn.prepare_cached("INSERT INTO pages(doc_id, page, ord, text) VALUES(?1, ?2, ?3, ?4)"));
    TESS_TRY(page.bind_all(doc_id, p + 1, p, "page text of " + doc_id));
    TESS_TRY(page.run());
  }
  for (int c = 0; c < kChunksPerDoc; ++c) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_c%04d", c);
    const std::string chunk_id = doc_id + suffix;
    {
      TESS_ASSIGN_OR_RETURN(
          sqlite::Statement chunk,
          conn.prepare_cached("INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, "
                              "created_at) VALUES(?1, ?2, 'kb_bench', ?3, ?4, ?5, ?6, ?7)"));
      TESS_TRY(chunk.bind_all(chunk_id, doc_id, c / 5 + 1, c,
                              "Chunk " + std::to_string(c) + " of " + doc_id +
                                  ": local knowledge assistant text for the keyword index.",
                              12, now));
      TESS_TRY(chunk.run());
    }
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement vector,
        conn.prepare_cached("INSERT INTO vectors(chunk_id, kb_id, dim, vec, space) "
                            "VALUES(?1, 'kb_bench', ?2, ?3, ?4)"));
    TESS_TRY(vector.bind_all(chunk_id, kDim, sqlite::Blob(blob), int64_t{0x5eed}));
    TESS_TRY(vector.run());
  }
  return tx.commit();
}

Status upsert_batch(sqlite::Connection& conn, int first) {
  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
  for (int i = first; i < first + kUpsertsPerTransaction; ++i) {
    TESS_TRY(set_setting(conn, "bench_key_" + std::to_string(i % kSettingKeys), std::to_string(i)));
  }
  return tx.commit();
}

void BM_SettingsUpserts(benchmark::State& state) {
  BenchDir dir;
  auto conn = dir.ok() ? open_database(dir.db_path()) : Error::text("no temporary directory");
  if (!conn.ok()) {
    state.SkipWithError(conn.error().message().c_str());
    return;
  }
  int64_t rows = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSettingsUpserts; i += kUpsertsPerTransaction) {
      Status status = upsert_batch(*conn, i);
      if (!status.ok()) {
        state.SkipWithError(status.error().message().c_str());
        return;
      }
    }
    rows += kSettingsUpserts;
  }
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SettingsUpserts)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DocumentWrites(benchmark::State& state) {
  BenchDir dir;
  auto conn = dir.ok() ? open_database(dir.db_path()) : Error::text("no temporary directory");
  if (!conn.ok()) {
    state.SkipWithError(conn.error().message().c_str());
    return;
  }
  Status kb = conn->exec(
      "INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_bench', 'Bench', 't', 't')");
  if (!kb.ok()) {
    state.SkipWithError(kb.error().message().c_str());
    return;
  }
  const std::vector<uint8_t> blob = vector_blob(7);
  int64_t docs = 0;
  for (auto _ : state) {
    for (int n = 0; n < kDocuments; ++n) {
      Status status = write_document(*conn, n, blob);
      if (!status.ok()) {
        state.SkipWithError(status.error().message().c_str());
        return;
      }
    }
    docs += kDocuments;
  }
  const double rows = static_cast<double>(docs) * (1 + kPagesPerDoc + 2 * kChunksPerDoc);
  state.counters["rows"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
  state.counters["docs"] =
      benchmark::Counter(static_cast<double>(docs), benchmark::Counter::kIsRate);
  state.counters["chunks"] =
      benchmark::Counter(static_cast<double>(docs * kChunksPerDoc), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DocumentWrites)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenCurrentFile(benchmark::State& state) {
  BenchDir dir;
  if (!dir.ok() || !open_database(dir.db_path()).ok()) {
    state.SkipWithError("database");
    return;
  }
  const std::string path = dir.db_path();
  bench::LoadCounter load;
  bench::RatioTimer timer;
  bool ok = true;
  for (auto _ : state) {
    timer.iteration(
        state,
        [&] {
          Result<sqlite::Connection> conn = open_database(path);
          ok = ok && conn.ok();
        },
        [&] {
          sqlite3* db = nullptr;
          ok = ok &&
               sqlite3_open_v2(path.c_str(), &db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                   SQLITE_OPEN_NOMUTEX,
                               nullptr) == SQLITE_OK &&
               sqlite3_exec(db,
                            "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000; "
                            "PRAGMA foreign_keys=ON; SELECT COUNT(*) FROM kbs;",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
          sqlite3_close(db);
        });
  }
  if (!ok) state.SkipWithError("an open failed");
  timer.report(state);
  load.report(state);
}
BENCHMARK(BM_OpenCurrentFile)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tess::store
