// Retrieval quality on labelled sets nobody in this project wrote (quality_sets.h): each
// set's documents are indexed through the index run with the hashing embedder, and every
// query is answered by evidence_search's engine in hybrid mode and in keyword-only mode (the
// same database with another embedding dimension configured, so the stored vectors do not
// fit), beside two plain BM25 rankings over the very same chunks in the same run: SQLite
// FTS5 bm25() with a plain OR query of the query's words (three-character windows for
// ideographs and kana, which the trigram index needs), and a textbook BM25 on words and
// character pairs (plain_bm25.h). A ranked list of chunks becomes a ranked list of documents
// by each document's first chunk; the table gives recall@10, MRR@10 and nDCG@10 per set
// (one relevant document per query), with the machine's load at the start and the end. The
// row "keyword ranked" is the keyword search's own ranking, before the evidence selection
// keeps the few passages its query class allows; "hybrid fused" is the same for the fused
// list, and "hyb. v-rank x.5" and "x0" the hybrid evidence with the vector ranks' terms of
// the fused scores weighing half and nothing. The last two columns count a page of the same
// text under another name as the relevant one. Below the table, for each query that the ranking
// before the evidence has among its first ten documents and the evidence misses, the step that
// dropped it is counted (quality_causes.h): keyword ranked against ours keyword, ours keyword
// against ours hybrid.
//
// Run on demand: build/bench/tess_bench_retrieval_quality. The packages are fetched once into
// bench-cache/retrieval-quality of the build tree.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "bench_load.h"
#include "indexing/run/index_run.h"
#include "plain_bm25.h"
#include "platform/headless/headless_shell.h"
#include "quality_causes.h"
#include "quality_sets.h"
#include "retrieval/evidence_assembly.h"
#include "retrieval/keyword_search.h"
#include "retrieval/query_class.h"
#include "retrieval/ranking.h"
#include "retrieval/retrieval_engine.h"
#include "retrieval/term_ties.h"
#include "runtime/runtime.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace tess::bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCutoff = 10;

struct Metrics {
  // Document index -> the first document of the same text. Some pages are other names of one
  // page (bzip2, bunzip2, bzcat), which no ranking can tell apart; the second pair of figures
  // counts any of them as the relevant one.
  const std::vector<size_t>* same = nullptr;
  double recall = 0;
  double mrr = 0;
  double ndcg = 0;
  double recall_same = 0;
  double mrr_same = 0;
  size_t queries = 0;

  // `ranked`: document indexes, best first, each once. Whether the relevant one is there.
  bool add(const std::vector<size_t>& ranked, size_t relevant) {
    ++queries;
    if (same != nullptr) {
      std::vector<size_t> texts;
      for (size_t d : ranked) {
        const size_t t = d < same->size() ? (*same)[d] : d;
        if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(t);
      }
      const auto it = std::find(texts.begin(), texts.end(), (*same)[relevant]);
      const size_t rank = static_cast<size_t>(it - texts.begin());
      if (it != texts.end() && rank < kCutoff) {
        recall_same += 1;
        mrr_same += 1.0 / static_cast<double>(rank + 1);
      }
    }
    for (size_t i = 0; i < ranked.size() && i < kCutoff; ++i) {
      if (ranked[i] != relevant) continue;
      recall += 1;
      mrr += 1.0 / static_cast<double>(i + 1);
      ndcg += 1.0 / std::log2(static_cast<double>(i + 2));
      return true;
    }
    return false;
  }
  void print(const std::string& set, const std::string& method) const {
    const double n = queries == 0 ? 1 : static_cast<double>(queries);
    std::printf("%-11s %-16s %8zu %10.3f %8.3f %9.3f %10.3f %8.3f\n", set.c_str(), method.c_str(),
                queries, recall / n, mrr / n, ndcg / n, recall_same / n, mrr_same / n);
  }
};

// Document indexes in order of first appearance, the first kCutoff.
std::vector<size_t> first_docs(const std::vector<size_t>& chunk_docs) {
  std::vector<size_t> out;
  std::set<size_t> seen;
  for (size_t d : chunk_docs) {
    if (out.size() == kCutoff) break;
    if (seen.insert(d).second) out.push_back(d);
  }
  return out;
}

std::string doc_file_name(size_t index) { return "d" + std::to_string(index) + ".txt"; }

// The document index a file name d<i>.txt stands for; SIZE_MAX for another name.
size_t doc_index(std::string_view name) {
  if (name.size() < 6 || name[0] != 'd') return SIZE_MAX;
  return static_cast<size_t>(std::strtoull(std::string(name.substr(1)).c_str(), nullptr, 10));
}

// FTS5's plain query: each word of three or more ASCII characters quoted, and every window
// of three characters of a run of other letters, joined with OR.
std::string plain_fts_query(std::string_view query) {
  std::set<std::string> seen;
  std::string out;
  const auto add = [&](const std::string& term) {
    if (!seen.insert(term).second) return;
    if (!out.empty()) out += " OR ";
    out += '"';
    for (char c : term) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  };
  plain_walk(
      query,
      [&](const std::string& word) {
        if (word.size() >= 3) add(word);
      },
      [&](const std::u32string& run) {
        for (size_t i = 0; i + 2 < run.size(); ++i) add(utf8_of(run.substr(i, 3)));
      });
  return out;
}

struct IndexedSet {
  std::string kb;
  std::vector<std::string> chunk_ids;
  std::vector<std::string> chunk_texts;
  std::vector<size_t> chunk_docs;
  std::unordered_map<std::string, size_t> doc_of_chunk;
  std::vector<size_t> same_text;  // document index -> first document of the same text
};

Result<IndexedSet> index_set(platform::HeadlessShell& shell, store::AppState& app,
                             const fs::path& files, const LabelledSet& set, size_t ordinal) {
  IndexedSet out;
  out.kb = "kb_q" + std::to_string(ordinal);
  {
    auto db = app.db.lock();
    TESS_TRY(db->exec("INSERT INTO kbs(id, name, created_at, updated_at) VALUES('" + out.kb +
                      "', '" + set.name + "', 't', 't')"));
    TESS_TRY(store::set_fts_kb_state(*db, out.kb, store::kFtsKbReady));
  }
  std::unordered_map<std::string_view, size_t> first_of_text;
  for (const LabelledCase& c : set.cases)
    out.same_text.push_back(first_of_text.emplace(c.document, out.same_text.size()).first->second);
  const fs::path dir = files / set.name;
  fs::create_directories(dir);
  std::vector<fs::path> paths;
  for (size_t i = 0; i < set.cases.size(); ++i) {
    paths.push_back(dir / doc_file_name(i));
    std::ofstream(paths.back(), std::ios::binary) << set.cases[i].document;
  }
  ImportResult r = indexing::run_index_job(shell, app, out.kb, paths, "upload", false);
  if (r.indexed != static_cast<int64_t>(paths.size())) {
    std::fprintf(stderr, "%s: indexed %lld of %zu\n", set.name.c_str(),
                 static_cast<long long>(r.indexed), paths.size());
  }
  auto db = app.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        db->prepare("SELECT c.id, c.text, d.name FROM chunks c JOIN docs d ON "
                                    "d.id = c.doc_id WHERE c.kb_id = ?1 ORDER BY c.rowid"));
  TESS_TRY(stmt.bind_all(out.kb));
  while (true) {
    TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    out.chunk_ids.emplace_back(stmt.text_or_empty_view(0));
    out.chunk_texts.emplace_back(stmt.text_or_empty_view(1));
    out.chunk_docs.push_back(doc_index(stmt.text_or_empty_view(2)));
    out.doc_of_chunk[out.chunk_ids.back()] = out.chunk_docs.back();
  }
  return out;
}

// Our answers in one mode: the evidence's metrics, the ranked list's before the evidence
// selection (the first 64 chunks, as "keyword ranked" takes them), and for each query whose
// evidence misses its document, the step that dropped it.
struct Answers {
  Metrics evidence;
  Metrics ranked;
  Metrics half_vector_ranks;  // hybrid: the evidence with the vector ranks weighing half
  Metrics no_vector_ranks;    // and not at all
  std::vector<bool> found;
  std::vector<std::string> causes;  // empty where found
};

// The evidence of a hybrid retrieval whose fused list is reordered by reweighted_fusion.
std::vector<size_t> reweighted_evidence(store::AppState& app,
                                        const retrieval::RetrievalTrace& trace, double weight,
                                        const std::string& query, const IndexedSet& indexed) {
  const std::vector<retrieval::RankedHit> ranked = reweighted_fusion(trace, weight);
  std::vector<std::string> ids;
  for (size_t i = 0; i < ranked.size() && i < retrieval::candidate_pool(kCutoff); ++i)
    ids.push_back(ranked[i].chunk_id);
  Result<std::vector<retrieval::HitChunk>> rows = retrieval::fetch_hit_chunks(app, ids);
  std::vector<size_t> docs;
  if (!rows.ok()) return docs;
  for (const Evidence& e : retrieval::assemble_evidence(*rows, ranked, query, indexed.kb, kCutoff))
    docs.push_back(doc_index(e.doc_name));
  return first_docs(docs);
}

Answers ours(store::AppState& app, const LabelledSet& set, const IndexedSet& indexed,
             std::string_view want_mode) {
  Answers out;
  for (Metrics* m : {&out.evidence, &out.ranked, &out.half_vector_ranks, &out.no_vector_ranks})
    m->same = &indexed.same_text;
  size_t other_mode = 0;
  const size_t pool = retrieval::candidate_pool(kCutoff);
  for (size_t q = 0; q < set.cases.size(); ++q) {
    const std::string& query = set.cases[q].query;
    retrieval::RetrievalTrace trace;
    retrieval::RetrievalOptions options;
    options.trace = &trace;
    Result<retrieval::RetrievedEvidence> r =
        retrieval::retrieve_evidence(app, query, query, indexed.kb, kCutoff, options);
    std::vector<size_t> docs;
    std::vector<size_t> ranked_docs;
    if (r.ok()) {
      if (!r->evidence.empty() && r->stats.mode != want_mode) ++other_mode;
      for (const Evidence& e : r->evidence) docs.push_back(doc_index(e.doc_name));
      for (size_t i = 0; i < trace.ranked.size() && i < retrieval::kTieDepth; ++i) {
        auto it = indexed.doc_of_chunk.find(trace.ranked[i].chunk_id);
        if (it != indexed.doc_of_chunk.end()) ranked_docs.push_back(it->second);
      }
    }
    if (r.ok() && want_mode == "hybrid") {
      out.half_vector_ranks.add(reweighted_evidence(app, trace, 0.5, query, indexed), q);
      out.no_vector_ranks.add(reweighted_evidence(app, trace, 0, query, indexed), q);
    }
    out.found.push_back(out.evidence.add(first_docs(docs), q));
    out.ranked.add(first_docs(ranked_docs), q);
    std::string cause;
    if (!out.found.back()) {
      const retrieval::QueryClass c = retrieval::classify_query(query);
      cause = !r.ok()                 ? "retrieval failed"
              : want_mode == "hybrid" ? hybrid_loss_cause(trace, indexed.doc_of_chunk, q, c, pool)
                                      : keyword_loss_cause(trace, indexed.doc_of_chunk, q, c, pool);
    }
    // Pages of other names with the very same text (bzip2, bunzip2 and bzcat share one): the
    // relevant text is in the evidence under another name, whatever step dropped this one.
    const bool twin = std::any_of(docs.begin(), docs.end(), [&](size_t d) {
      return d != q && d < set.cases.size() && set.cases[d].document == set.cases[q].document;
    });
    const size_t tag = cause.rfind(" [");
    if (twin && tag != std::string::npos)
      cause = "its text is in the evidence under another page's name" + cause.substr(tag);
    out.causes.push_back(std::move(cause));
  }
  if (other_mode > 0)
    std::fprintf(stderr, "%zu answers not in %s mode\n", other_mode,
                 std::string(want_mode).c_str());
  return out;
}

// The causes of the queries `better` finds and `worse` misses.
CauseCounts losses(const std::vector<bool>& better, const Answers& worse) {
  CauseCounts counts;
  for (size_t q = 0; q < better.size(); ++q) {
    if (better[q] && !worse.found[q]) counts.add(worse.causes[q]);
  }
  return counts;
}

// The keyword candidates as the engine ranks them, before the evidence selection cuts them
// to the few passages a lookup or comparison keeps.
Metrics ours_ranked(store::AppState& app, const LabelledSet& set, const IndexedSet& indexed,
                    std::vector<bool>& found) {
  Metrics m{&indexed.same_text};
  for (size_t q = 0; q < set.cases.size(); ++q) {
    Result<retrieval::KeywordResult> r =
        retrieval::keyword_search(app, indexed.kb, set.cases[q].query);
    std::vector<size_t> docs;
    if (r.ok()) {
      const retrieval::ScoreMap keys = retrieval::ranking_keys(r->hits, r->ties);
      for (const retrieval::RankedHit& h : retrieval::sort_score_map(r->hits, 64, keys)) {
        auto it = indexed.doc_of_chunk.find(h.chunk_id);
        if (it != indexed.doc_of_chunk.end()) docs.push_back(it->second);
      }
    }
    found.push_back(m.add(first_docs(docs), q));
  }
  return m;
}

Metrics fts5_bm25(sqlite3* db, const LabelledSet& set, const IndexedSet& indexed) {
  Metrics m{&indexed.same_text};
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT c.id FROM chunks_fts JOIN chunks c ON c.rowid = chunks_fts.rowid "
                     "WHERE chunks_fts MATCH ?1 AND c.kb_id = ?2 "
                     "ORDER BY bm25(chunks_fts) LIMIT 100",
                     -1, &stmt, nullptr);
  for (size_t q = 0; q < set.cases.size(); ++q) {
    const std::string match = plain_fts_query(set.cases[q].query);
    std::vector<size_t> docs;
    if (stmt != nullptr && !match.empty()) {
      sqlite3_reset(stmt);
      sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, indexed.kb.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const char* id = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        auto it = indexed.doc_of_chunk.find(id == nullptr ? "" : id);
        if (it != indexed.doc_of_chunk.end()) docs.push_back(it->second);
      }
    }
    m.add(first_docs(docs), q);
  }
  sqlite3_finalize(stmt);
  return m;
}

Metrics textbook_bm25(const LabelledSet& set, const IndexedSet& indexed) {
  Metrics m{&indexed.same_text};
  const PlainBm25 bm25(indexed.chunk_texts);
  for (size_t q = 0; q < set.cases.size(); ++q) {
    std::vector<size_t> docs;
    for (size_t c : bm25.search(set.cases[q].query, 100)) docs.push_back(indexed.chunk_docs[c]);
    m.add(first_docs(docs), q);
  }
  return m;
}

void BM_RetrievalQuality(benchmark::State& state) {
  const fs::path work = fs::path(TESS_BENCH_CACHE_DIR) / "retrieval-quality";
  const std::vector<LabelledSet> sets = build_quality_sets(work);
  if (sets.empty()) {
    state.SkipWithError("no labelled set could be built");
    return;
  }
  LoadCounter load;
  for (auto _ : state) {
    const fs::path root = work / "run";
    fs::remove_all(root);
    fs::create_directories(root);
    auto conn = store::open_database((root / "tessaloom.db").string());
    if (!conn.ok()) {
      state.SkipWithError(conn.error().message().c_str());
      return;
    }
    auto app = store::new_app_state(std::move(conn).value(), root, "", nullptr, nullptr);
    {
      auto db = app->db.lock();
      Status ok = store::set_setting(*db, "embed_provider", "hash");
      if (ok.ok()) ok = store::set_setting(*db, "embed_dim", "384");
      if (!ok.ok()) {
        state.SkipWithError(ok.error().message().c_str());
        return;
      }
    }
    runtime::Runtime runtime;
    platform::HeadlessOptions shell_options;
    shell_options.runtime = &runtime;
    platform::HeadlessShell shell(std::move(shell_options));
    std::vector<IndexedSet> indexed;
    for (size_t i = 0; i < sets.size(); ++i) {
      Result<IndexedSet> s = index_set(shell, *app, root / "files", sets[i], i);
      if (!s.ok()) {
        state.SkipWithError(s.error().message().c_str());
        return;
      }
      indexed.push_back(std::move(s).value());
    }
    runtime.shutdown();

    std::vector<std::pair<std::string, std::vector<Metrics>>> rows;
    std::vector<Answers> hybrid;
    for (size_t i = 0; i < sets.size(); ++i)
      hybrid.push_back(ours(*app, sets[i], indexed[i], "hybrid"));
    {
      // Another dimension: the stored vectors no longer fit, so the engine ranks by keywords.
      auto db = app->db.lock();
      (void)store::set_setting(*db, "embed_dim", "256");
    }
    sqlite3* plain = nullptr;
    sqlite3_open_v2((root / "tessaloom.db").string().c_str(), &plain, SQLITE_OPEN_READONLY,
                    nullptr);
    std::vector<std::tuple<std::string, CauseCounts, CauseCounts>> causes;
    std::printf("\n%-11s %-16s %8s %10s %8s %9s %10s %8s\n", "set", "method", "queries",
                "recall@10", "MRR@10", "nDCG@10", "same-text", "same-MRR");
    for (size_t i = 0; i < sets.size(); ++i) {
      const Answers keyword = ours(*app, sets[i], indexed[i], "keyword");
      const std::string name =
          sets[i].name + " (" + std::to_string(indexed[i].chunk_ids.size()) + " chunks)";
      std::printf("%s\n", name.c_str());
      hybrid[i].evidence.print(sets[i].name, "ours hybrid");
      hybrid[i].ranked.print(sets[i].name, "hybrid fused");
      hybrid[i].half_vector_ranks.print(sets[i].name, "hyb. v-rank x.5");
      hybrid[i].no_vector_ranks.print(sets[i].name, "hyb. v-rank x0");
      keyword.evidence.print(sets[i].name, "ours keyword");
      std::vector<bool> ranked_found;
      ours_ranked(*app, sets[i], indexed[i], ranked_found).print(sets[i].name, "keyword ranked");
      fts5_bm25(plain, sets[i], indexed[i]).print(sets[i].name, "FTS5 bm25()");
      textbook_bm25(sets[i], indexed[i]).print(sets[i].name, "textbook BM25");
      causes.emplace_back(sets[i].name, losses(ranked_found, keyword),
                          losses(keyword.found, hybrid[i]));
    }
    std::printf(
        "\nWhere the evidence loses a document the ranking before it had in its first %zu"
        " (query class in brackets):\n",
        kCutoff);
    for (const auto& [name, keyword_losses, hybrid_losses] : causes) {
      keyword_losses.print(name, "keyword ranked finds it, ours keyword does not");
      hybrid_losses.print(name, "ours keyword finds it, ours hybrid does not");
    }
    sqlite3_close(plain);
    std::fflush(stdout);
  }
  load.report(state);
}
BENCHMARK(BM_RetrievalQuality)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tess::bench
