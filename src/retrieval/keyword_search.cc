#include "retrieval/keyword_search.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/diag.h"
#include "retrieval/query_terms.h"
#include "retrieval/text_classes.h"
#include "store/db/settings.h"

namespace tess::retrieval {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::string_view kRowRangeSql =
    "SELECT MIN(rowid), MAX(rowid) FROM chunks WHERE kb_id=?1";

// Confined to the knowledge base's row-id range before the kb_id test, so the index does
// the narrowing.
constexpr std::string_view kFtsSql =
    "SELECT c.id, c.text FROM chunks_fts\n"
    "CROSS JOIN chunks c ON c.rowid = chunks_fts.rowid\n"
    "WHERE chunks_fts MATCH ?1\n"
    "AND chunks_fts.rowid BETWEEN ?2 AND ?3\n"
    "AND c.kb_id = ?4\n"
    "LIMIT ?5";

constexpr std::string_view kScanSql =
    "SELECT c.rowid, c.id, c.text\n"
    "FROM chunks c JOIN docs d ON d.id=c.doc_id\n"
    "-- A document being rebuilt or paused keeps its previous index version searchable:\n"
    "-- the chunks are still there, so the status alone must not hide it.\n"
    "WHERE c.kb_id=? AND c.rowid > ? AND (d.status='indexed' OR d.searchable=1)\n"
    "ORDER BY c.rowid LIMIT ?";

double ms_between(TimePoint from, TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct TextHit {
  std::string chunk_id;
  std::string text;
};

struct ScanHit {
  std::string chunk_id;
  int64_t rowid = 0;
  double score = 0;
};

// Higher score first, then the lower row id: decides which hits survive the cap.
void order_and_cap(std::vector<ScanHit>& hits) {
  const auto before = [](const ScanHit& a, const ScanHit& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    return a.rowid < b.rowid;
  };
  if (hits.size() > kScanMaxHits) {
    std::partial_sort(hits.begin(), hits.begin() + kScanMaxHits, hits.end(), before);
    hits.resize(kScanMaxHits);
  } else {
    std::sort(hits.begin(), hits.end(), before);
  }
}

// Rows of the full-text pass, or nothing when the pass cannot answer (no chunks, no row
// range, no row found, or a failing statement, which is reported).
std::optional<std::vector<TextHit>> fts_candidates(sqlite::Connection& conn, std::string_view kb_id,
                                                   const std::vector<std::string>& terms) {
  int64_t lo = 0;
  int64_t hi = 0;
  {
    Result<sqlite::Statement> range = conn.prepare_cached(kRowRangeSql);
    if (!range.ok() || !range->bind(1, kb_id).ok()) return std::nullopt;
    Result<bool> row = range->step();
    if (!row.ok() || !*row) return std::nullopt;
    Result<std::optional<int64_t>> min = range->optional_int64(0);
    Result<std::optional<int64_t>> max = range->optional_int64(1);
    if (!min.ok() || !max.ok() || !min->has_value() || !max->has_value()) return std::nullopt;
    lo = **min;
    hi = **max;
  }

  std::vector<TextHit> hits;
  const auto collect = [&]() -> Status {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare(kFtsSql));
    std::unordered_set<std::string> seen;
    for (const std::string& term : terms) {
      TESS_TRY(stmt.reset());
      TESS_TRY(stmt.bind_all(quote_fts_terms(std::span(&term, 1)), lo, hi, kb_id, kFtsRowsPerTerm));
      while (true) {
        TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
        if (!row) break;
        TESS_ASSIGN_OR_RETURN(std::string id, stmt.text(0));
        TESS_ASSIGN_OR_RETURN(std::string text, stmt.text(1));
        if (seen.insert(id).second) hits.push_back({std::move(id), std::move(text)});
      }
      if (hits.size() >= kFtsMaxCollected) break;
    }
    return ok_status();
  };
  if (Status status = collect(); !status.ok()) {
    diag("keyword index", "FTS query failed, using LIKE: " + status.error().message());
    return std::nullopt;
  }
  if (hits.empty()) return std::nullopt;
  return hits;
}

struct ScanPage {
  std::vector<ScanHit> hits;
  int64_t rows = 0;
  int64_t last_rowid = 0;
};

Result<ScanPage> scan_page(store::AppState& state, std::string_view kb_id, int64_t cursor,
                           const std::vector<std::string>& terms) {
  struct Row {
    int64_t rowid;
    std::string id;
    std::string text;
  };
  std::vector<Row> rows;
  {
    auto db = state.db.lock();
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, db->prepare_cached(kScanSql));
    TESS_TRY(stmt.bind_all(kb_id, cursor, kScanPageRows));
    while (true) {
      TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
      if (!row) break;
      Row r;
      TESS_ASSIGN_OR_RETURN(r.rowid, stmt.int64(0));
      TESS_ASSIGN_OR_RETURN(r.id, stmt.text(1));
      TESS_ASSIGN_OR_RETURN(r.text, stmt.text(2));
      rows.push_back(std::move(r));
    }
  }
  // Scored after the lock is released, so other users of the connection are not held up.
  ScanPage page;
  page.rows = static_cast<int64_t>(rows.size());
  for (Row& r : rows) {
    page.last_rowid = r.rowid;
    const double score = keyword_score(lower_text(r.text), terms);
    if (score > 0) page.hits.push_back({std::move(r.id), r.rowid, score});
  }
  order_and_cap(page.hits);
  return page;
}

Result<KeywordResult> scan_chunks(store::AppState& state, std::string_view kb_id,
                                  const std::vector<std::string>& terms,
                                  const MonotonicClock& clock) {
  const TimePoint t1 = clock();
  int64_t cursor = 0;
  uint64_t scanned = 0;
  bool partial = false;
  std::vector<ScanHit> all;
  while (true) {
    TESS_ASSIGN_OR_RETURN(ScanPage page, scan_page(state, kb_id, cursor, terms));
    scanned += static_cast<uint64_t>(page.rows);
    all.insert(all.end(), std::make_move_iterator(page.hits.begin()),
               std::make_move_iterator(page.hits.end()));
    if (page.rows == kScanPageRows && page.last_rowid > cursor) {
      cursor = page.last_rowid;
      if (ms_between(t1, clock()) >= kScanBudgetMs) {
        partial = true;
        break;
      }
      continue;
    }
    break;
  }
  order_and_cap(all);
  const double elapsed = ms_between(t1, clock());
  if (partial) {
    diag("keyword fallback", "stopped at the " + std::to_string(std::lround(kScanBudgetMs)) +
                                 "ms budget (kb=" + std::string(kb_id) +
                                 ", scanned=" + std::to_string(scanned) +
                                 ", elapsed=" + std::to_string(std::llround(elapsed)) + "ms)");
  }
  KeywordResult result;
  result.hits.reserve(all.size());
  for (ScanHit& h : all) result.hits[std::move(h.chunk_id)] = h.score;
  result.scanned = scanned;
  result.elapsed_ms = elapsed;
  result.partial = partial;
  return result;
}

}  // namespace

double keyword_score(std::string_view lower, const std::vector<std::string>& terms) {
  if (terms.empty()) return 0;
  size_t count = 0;
  for (const std::string& term : terms) {
    if (lower.find(term) != std::string_view::npos) ++count;
  }
  return static_cast<double>(count) / static_cast<double>(terms.size());
}

Result<KeywordResult> keyword_search(store::AppState& state, std::string_view kb_id,
                                     std::string_view query) {
  return keyword_search(state, kb_id, query, [] { return std::chrono::steady_clock::now(); });
}

Result<KeywordResult> keyword_search(store::AppState& state, std::string_view kb_id,
                                     std::string_view query, const MonotonicClock& clock) {
  const std::vector<std::string> terms = query_terms(query);
  const TimePoint t0 = clock();
  if (terms.empty()) return KeywordResult{};

  bool ready = false;
  {
    auto db = state.db.lock();
    ready = store::fts_kb_ready(*db, kb_id);
  }
  if (ready) {
    const std::vector<std::string> fts = fts_terms(query);
    if (!fts.empty()) {
      std::optional<std::vector<TextHit>> candidates = [&] {
        auto db = state.db.lock();
        return fts_candidates(*db, kb_id, fts);
      }();
      if (candidates) {
        KeywordResult result;
        for (TextHit& hit : *candidates) {
          const double score = keyword_score(lower_text(hit.text), terms);
          if (score > 0) result.hits[std::move(hit.chunk_id)] = score;
        }
        result.elapsed_ms = ms_between(t0, clock());
        return result;
      }
    }
  }
  return scan_chunks(state, kb_id, terms, clock);
}

}  // namespace tess::retrieval
