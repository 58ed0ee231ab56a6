// The plain parts of a search over a generated corpus (bench_corpus.h), what a user writes
// with the SQLite C API and standard C++ alone: a read-only connection and its statements,
// the bare full-text statement, the read of a knowledge base's vectors, and the sum of the
// plain parts of evidence_search (query embedding, a threaded cosine loop, the bare FTS5
// statement per term and the fetch of the candidate rows) that the evidence rows compare with.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "bench_plain_scan.h"
#include "indexing/hash_embedder.h"
#include "retrieval/vector_score.h"

namespace tess::bench {

// A plain connection and its statements, closed when it goes.
class PlainDb {
 public:
  explicit PlainDb(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~PlainDb() {
    for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  PlainDb(const PlainDb&) = delete;
  PlainDb& operator=(const PlainDb&) = delete;
  bool ok() const { return db_ != nullptr; }
  sqlite3* get() const { return db_; }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    stmts_.push_back(stmt);
    return stmt;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
};

// The bare statement: the first 200 rows matching the quoted term, with their texts read
// from the chunks table, as our statement reads them (reading them through the full-text
// table seeks its content row by row, which is slower); the corpus holds one knowledge base,
// so these are its chunks.
inline constexpr const char* kPlainFtsSql =
    "SELECT c.rowid, c.text FROM chunks_fts CROSS JOIN chunks c ON c.rowid = chunks_fts.rowid "
    "WHERE chunks_fts MATCH ?1 LIMIT 200";

inline size_t plain_fts(sqlite3_stmt* stmt, const std::string& quoted_term) {
  sqlite3_reset(stmt);
  sqlite3_bind_text(stmt, 1, quoted_term.c_str(), -1, SQLITE_TRANSIENT);
  size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
    bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, 1));
  }
  return bytes;
}

// What a user reads a knowledge base's vectors into: the ids and one float array.
struct PlainMatrix {
  std::vector<std::string> ids;
  std::vector<float> values;
  size_t width = 0;
};

inline PlainMatrix plain_read_vectors(const std::string& file) {
  PlainMatrix m;
  PlainDb db(file);
  sqlite3_stmt* stmt = db.prepare("SELECT chunk_id, vec FROM vectors WHERE kb_id = ?1");
  sqlite3_bind_text(stmt, 1, kCorpusKb.data(), static_cast<int>(kCorpusKb.size()), SQLITE_STATIC);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    m.ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                       static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    const auto* blob = static_cast<const float*>(sqlite3_column_blob(stmt, 1));
    const size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, 1)) / sizeof(float);
    m.values.insert(m.values.end(), blob, blob + n);
    m.width = n;
  }
  return m;
}

// The plain parts of one evidence_search of two terms over the corpus: the vectors read and
// their norms computed once beforehand (as the cache keeps them), then per search the hashed
// query vector, the best 256 cosines on as many threads as our scoring uses, the bare
// statement per term and one fetch of the 24 best rows (the candidate pool of top_k 6).
class PlainEvidence {
 public:
  PlainEvidence(const std::string& file, std::vector<std::string> quoted_terms)
      : db_(file), terms_(std::move(quoted_terms)), matrix_(plain_read_vectors(file)) {
    for (size_t r = 0; r < matrix_.ids.size(); ++r) {
      float s = 0;
      for (size_t i = 0; i < matrix_.width; ++i) {
        s += matrix_.values[r * matrix_.width + i] * matrix_.values[r * matrix_.width + i];
      }
      norms_.push_back(std::sqrt(s));
    }
    threads_ = std::max<size_t>(
        retrieval::vector_worker_count(matrix_.ids.size(), retrieval::scoring_core_count()), 1);
    fts_ = db_.prepare(kPlainFtsSql);
    std::string fetch_sql =
        "SELECT c.id, c.doc_id, c.kb_id, c.page, c.ord, c.text, d.name FROM chunks c "
        "JOIN docs d ON d.id=c.doc_id WHERE c.id IN (";
    for (size_t i = 0; i < kFetched; ++i) fetch_sql += i == 0 ? "?" : ",?";
    fetch_sql += ")";
    fetch_ = db_.prepare(fetch_sql.c_str());
  }

  bool ok() const { return db_.ok() && fts_ != nullptr && fetch_ != nullptr; }
  size_t threads() const { return threads_; }

  void search(std::string_view query) {
    const std::vector<float> q = indexing::hash_embed_text(query, kCorpusDim);
    const auto hits = plain_top(matrix_.values, norms_, matrix_.width, q, threads_);
    for (const std::string& term : terms_) benchmark::DoNotOptimize(plain_fts(fts_, term));
    sqlite3_reset(fetch_);
    const size_t n = std::min(hits.size(), kFetched);
    for (size_t i = 0; i < n; ++i) {
      const std::string& id = matrix_.ids[hits[i].second];
      sqlite3_bind_text(fetch_, static_cast<int>(i + 1), id.c_str(), static_cast<int>(id.size()),
                        SQLITE_STATIC);
    }
    while (sqlite3_step(fetch_) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(fetch_, 5));
    }
  }

 private:
  static constexpr size_t kFetched = 24;

  PlainDb db_;
  std::vector<std::string> terms_;
  PlainMatrix matrix_;
  std::vector<float> norms_;
  size_t threads_ = 1;
  sqlite3_stmt* fts_ = nullptr;
  sqlite3_stmt* fetch_ = nullptr;
};

}  // namespace tess::bench
