#include "retrieval/keyword_search.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/diag.h"
#include "indexing/case_map.h"
#include "retrieval/query_terms.h"
#include "retrieval/text_classes.h"
#include "store/app_state.h"
#include "store/db/settings.h"
#include "text/chunk.h"
#include "wrap/icu/icu.h"

namespace tess::retrieval {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// The knowledge base's keyword-index state (its settings value) and its smallest and
// largest chunk row id, in one statement and so one read of the database. The row ids come
// from two subqueries, because SQLite reads a MIN or MAX from the two ends of the
// (kb_id, rowid) index only when it is the statement's single aggregate; together in one
// SELECT they walk every entry instead.
constexpr std::string_view kRowRangeSql =
    "SELECT (SELECT value FROM settings WHERE key=?2),\n"
    "       (SELECT MIN(rowid) FROM chunks WHERE kb_id=?1),\n"
    "       (SELECT MAX(rowid) FROM chunks WHERE kb_id=?1)";

// Confined to the knowledge base's row-id range before the kb_id test, so the index does
// the narrowing.
constexpr std::string_view kFtsSql =
    "SELECT c.id, c.text FROM chunks_fts\n"
    "CROSS JOIN chunks c ON c.rowid = chunks_fts.rowid\n"
    "WHERE chunks_fts MATCH ?1\n"
    "AND chunks_fts.rowid BETWEEN ?2 AND ?3\n"
    "AND c.kb_id = ?4\n"
    "LIMIT ?5";

// The scan reads the knowledge base's chunks in row order and keeps those whose document has
// the status 'indexed' or is searchable (a document being rebuilt or paused keeps its
// previous index version searchable: the chunks are still there, so the status alone must
// not hide it). The same rows as joining docs on every chunk, but a document's status is
// looked up once for its run of consecutive chunks; a page ends after 5000 kept rows.
constexpr std::string_view kScanSql =
    "SELECT rowid, doc_id, id, text FROM chunks\n"
    "WHERE kb_id=?1 AND rowid > ?2\n"
    "ORDER BY rowid";
constexpr std::string_view kDocSearchableSql =
    "SELECT status='indexed' OR searchable=1 FROM docs WHERE id=?1";

double ms_between(TimePoint from, TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The rows of the full-text pass, copied out under the lock into one buffer and scored after
// it is released. When the scoring terms need lower-cased texts, a text of ASCII and caseless
// characters is lowered as it is copied (no slower than the copy); only another text is kept
// as it is, for icu::to_lower after the lock.
class TextHits {
 public:
  explicit TextHits(bool lower) : lower_(lower) {}

  void add(std::string_view id, std::string_view text) {
    Row row{bytes_.size(), id.size(), text.size(), false};
    bytes_.append(id);
    const size_t at = bytes_.size();
    bytes_.append(text);
    if (lower_ && !lower_shaped_into(text, bytes_.data() + at)) {
      bytes_.replace(at, text.size(), text);
      row.raw = true;
    }
    rows_.push_back(row);
  }
  // Adds the row unless one of the same id is held; false when it is. The ids are found
  // through an open-addressing table of row numbers, built at the first call (the rows of the
  // first term, which are distinct chunks, come in by add()).
  bool add_unseen(std::string_view id, std::string_view text) {
    if (2 * (rows_.size() + 1) > slots_.size()) index_rows(rows_.size() + 1);
    const size_t mask = slots_.size() - 1;
    size_t slot = std::hash<std::string_view>{}(id)&mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
      if (this->id(slots_[slot] - 1) == id) return false;
    }
    slots_[slot] = static_cast<uint32_t>(rows_.size() + 1);
    add(id, text);
    return true;
  }
  // Room for `rows` rows of the longest chunk the index run writes, reserved at once: a
  // buffer grown by doubling past the allocator's large-block size is handed back to the
  // system when freed and faulted in afresh by the next search (six times the cost of the
  // search on ideograph rows, measured), while one block of this size is kept for reuse.
  // Room reserved but never written costs no memory.
  void reserve(size_t rows) {
    rows_.reserve(rows);
    bytes_.reserve(rows * kLongestRowBytes);
  }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  std::string_view id(size_t i) const {
    return std::string_view(bytes_).substr(rows_[i].at, rows_[i].id);
  }
  // The text as the scoring reads it: lowered when the terms need that (through `buffer` for
  // a text that needs icu::to_lower), otherwise as stored.
  std::string_view scored_text(size_t i, std::string& buffer) const {
    const std::string_view text =
        std::string_view(bytes_).substr(rows_[i].at + rows_[i].id, rows_[i].text);
    if (!rows_[i].raw) return text;
    buffer = icu::to_lower(text);
    return buffer;
  }

 private:
  // A chunk of characters of up to 4 bytes each, and its id.
  static constexpr size_t kLongestRowBytes = text::kChunkSize * 4 + 64;
  struct Row {
    size_t at;
    size_t id;
    size_t text;
    bool raw;  // kept as it is, but the scoring needs it lowered
  };
  // A table of at least four slots per row, holding every row held.
  void index_rows(size_t rows) {
    slots_.assign(std::bit_ceil(std::max<size_t>(4 * rows, 1024)), 0);
    const size_t mask = slots_.size() - 1;
    for (size_t i = 0; i < rows_.size(); ++i) {
      size_t slot = std::hash<std::string_view>{}(id(i)) & mask;
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<uint32_t>(i + 1);
    }
  }

  const bool lower_;
  std::string bytes_;
  std::vector<Row> rows_;
  std::vector<uint32_t> slots_;  // row number + 1 by id hash; 0 for a free slot
};

// The count of terms a lower-cased text contains. A term found implies the terms it contains
// (the pairs of a CJK run are inside the run), so those are not searched again; the terms
// are tried longest first to make the most of that.
class TermCounter {
 public:
  explicit TermCounter(const std::vector<std::string>& terms) : terms_(terms) {
    order_.resize(terms.size());
    for (size_t i = 0; i < terms.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return terms[a].size() > terms[b].size(); });
    inside_.assign(terms.size(), 0);
    for (size_t i = 0; i < terms.size(); ++i) {
      for (size_t j = 0; j < terms.size(); ++j) {
        if (j != i && terms[i].find(terms[j]) != std::string::npos) inside_[i] |= bit(j);
      }
    }
  }

  size_t count(std::string_view text) const {
    uint32_t found = 0;
    for (size_t i : order_) {
      if (found & bit(i)) continue;
      if (contains(text, terms_[i])) found |= bit(i) | inside_[i];
    }
    return static_cast<size_t>(std::popcount(found));
  }

  size_t terms() const { return terms_.size(); }

 private:
  static_assert(kMaxTerms <= 32, "the terms found are kept in 32 bits");
  static uint32_t bit(size_t i) { return uint32_t{1} << i; }

  // memmem skips ahead by pairs of bytes, where a first-byte search stops at every lead
  // byte of a CJK text.
  static bool contains(std::string_view text, std::string_view term) {
    return ::memmem(text.data(), text.size(), term.data(), term.size()) != nullptr;
  }

  const std::vector<std::string>& terms_;
  std::vector<size_t> order_;
  std::vector<uint32_t> inside_;  // per term, the other terms it contains
};

double share(size_t count, size_t terms) {
  return terms == 0 ? 0 : static_cast<double>(count) / static_cast<double>(terms);
}

// keyword_score of a text lower-cased. When no term can be made or broken by lower-casing
// (CJK runs and pairs, digits), the text is searched as it is; otherwise a text of ASCII and
// caseless characters is lowered by mapping its capitals, and only other texts take the full
// Unicode lower-casing.
class TermScorer {
 public:
  explicit TermScorer(const std::vector<std::string>& terms)
      : counter_(terms),
        case_free_(std::all_of(terms.begin(), terms.end(),
                               [](const std::string& t) { return indexing::case_free(t); })) {}

  double score(std::string_view text) {
    return score_lowered(case_free_ ? text : lower_text_view(text, buffer_));
  }
  // The score of a text already lowered, or of any text when the terms are case-free.
  double score_lowered(std::string_view lower) const {
    return share(counter_.count(lower), counter_.terms());
  }
  // Whether a text must be lowered before its terms are counted.
  bool needs_lowering() const { return !case_free_; }

 private:
  const TermCounter counter_;
  const bool case_free_;
  std::string buffer_;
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

// Rows of the full-text pass, or nothing when the pass cannot answer (the knowledge base's
// keyword index is not ready, no chunks, no row range, no row found, or a failing
// statement, which is reported).
std::optional<TextHits> fts_candidates(sqlite::Connection& conn, std::string_view kb_id,
                                       const std::vector<std::string>& terms, bool lower) {
  int64_t lo = 0;
  int64_t hi = 0;
  {
    Result<sqlite::Statement> range = conn.prepare_cached(kRowRangeSql);
    if (!range.ok() || !range->bind_all(kb_id, store::fts_kb_key(kb_id)).ok()) {
      return std::nullopt;
    }
    Result<bool> row = range->step();
    if (!row.ok() || !*row) return std::nullopt;
    // Read as fts_kb_ready reads it: only the text "ready" counts.
    Result<std::string_view> state = range->text_view(0);
    if (!state.ok() || *state != store::kFtsKbReady) return std::nullopt;
    Result<std::optional<int64_t>> min = range->optional_int64(1);
    Result<std::optional<int64_t>> max = range->optional_int64(2);
    if (!min.ok() || !max.ok() || !min->has_value() || !max->has_value()) return std::nullopt;
    lo = **min;
    hi = **max;
  }

  TextHits hits(lower);
  hits.reserve(static_cast<size_t>(kFtsRowsPerTerm));
  const auto collect = [&]() -> Status {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare_cached(kFtsSql));
    for (size_t t = 0; t < terms.size(); ++t) {
      TESS_TRY(stmt.reset());
      TESS_TRY(
          stmt.bind_all(quote_fts_terms(std::span(&terms[t], 1)), lo, hi, kb_id, kFtsRowsPerTerm));
      while (true) {
        TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
        if (!row) break;
        // Ids and chunk texts are ours, stored well-formed: their bytes are not checked on
        // every read (the rows that become evidence are read strictly once more).
        TESS_ASSIGN_OR_RETURN(std::string_view id, stmt.trusted_text_view(0));
        TESS_ASSIGN_OR_RETURN(std::string_view text, stmt.trusted_text_view(1));
        // One term's rows are distinct chunks: ids are compared from the second term on.
        if (t == 0) {
          hits.add(id, text);
        } else {
          hits.add_unseen(id, text);
        }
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

// Whether the document's chunks are read by the scan; no row means they are not.
Result<bool> doc_searchable(sqlite::Statement& lookup, std::string_view doc_id) {
  TESS_TRY(lookup.reset());
  TESS_TRY(lookup.bind(1, doc_id));
  TESS_ASSIGN_OR_RETURN(bool row, lookup.step());
  if (!row) return false;
  TESS_ASSIGN_OR_RETURN(std::optional<int64_t> searchable, lookup.optional_int64(0));
  return searchable.value_or(0) != 0;
}

// Rows are scored where the engine keeps them, under the lock; only the ids of hits are
// copied out.
Result<ScanPage> scan_page(store::AppState& state, std::string_view kb_id, int64_t cursor,
                           const std::vector<std::string>& terms) {
  ScanPage page;
  TermScorer scorer(terms);
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, db->prepare_cached(kScanSql));
  TESS_ASSIGN_OR_RETURN(sqlite::Statement lookup, db->prepare_cached(kDocSearchableSql));
  TESS_TRY(stmt.bind_all(kb_id, cursor));
  // A document's chunks are written together, so they lie in one run of row ids: its
  // status is looked up again only when the document changes. Within one hold of the lock
  // the answer cannot change, so a document met twice gets the same answer twice.
  std::string last_doc;
  bool last_searchable = false;
  bool have_last = false;
  while (page.rows < kScanPageRows) {
    TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    const std::string_view doc_id = stmt.text_or_empty_view(1);
    if (!have_last || doc_id != last_doc) {
      TESS_ASSIGN_OR_RETURN(last_searchable, doc_searchable(lookup, doc_id));
      last_doc.assign(doc_id);
      have_last = true;
    }
    if (!last_searchable) continue;
    ++page.rows;
    TESS_ASSIGN_OR_RETURN(page.last_rowid, stmt.int64(0));
    TESS_ASSIGN_OR_RETURN(std::string_view text, stmt.trusted_text_view(3));
    const double score = scorer.score(text);
    if (score <= 0) continue;
    // Only a hit's id is read: the others are never returned.
    TESS_ASSIGN_OR_RETURN(std::string_view id, stmt.trusted_text_view(2));
    page.hits.push_back({std::string(id), page.last_rowid, score});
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
  return share(TermCounter(terms).count(lower), terms.size());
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

  // The full-text pass answers once the knowledge base's keyword index is ready; it checks
  // that itself, in the statement that reads the row range.
  const std::vector<std::string> fts = fts_terms(query);
  if (!fts.empty()) {
    TermScorer scorer(terms);
    std::optional<TextHits> candidates = [&] {
      auto db = state.db.lock();
      return fts_candidates(*db, kb_id, fts, scorer.needs_lowering());
    }();
    if (candidates) {
      KeywordResult result;
      result.hits.reserve(candidates->size());
      std::string buffer;
      for (size_t i = 0; i < candidates->size(); ++i) {
        const double score = scorer.score_lowered(candidates->scored_text(i, buffer));
        if (score > 0) result.hits[std::string(candidates->id(i))] = score;
      }
      result.elapsed_ms = ms_between(t0, clock());
      return result;
    }
  }
  return scan_chunks(state, kb_id, terms, clock);
}

}  // namespace tess::retrieval
