#include "retrieval/keyword_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/diag.h"
#include "base/utf8.h"
#include "indexing/case_map.h"
#include "retrieval/query_terms.h"
#include "retrieval/term_finder.h"
#include "retrieval/term_ties.h"
#include "retrieval/text_classes.h"
#include "store/app_state.h"
#include "store/db/settings.h"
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

// The rows holding any of the terms, the best by the index's BM25 first: when too few rows
// hold them all, those holding the most of them, and the rarer ones, are among these.
constexpr std::string_view kFtsRankedSql =
    "SELECT c.id, c.text FROM chunks_fts\n"
    "CROSS JOIN chunks c ON c.rowid = chunks_fts.rowid\n"
    "WHERE chunks_fts MATCH ?1\n"
    "AND chunks_fts.rowid BETWEEN ?2 AND ?3\n"
    "AND c.kb_id = ?4\n"
    "ORDER BY chunks_fts.rank\n"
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

// How many of the knowledge base's chunks hold a term, counted up to kMaxTermDocs: a term
// held by more weighs as little as any common one, and its count costs no more than a read
// of that many rows.
constexpr std::string_view kTermDocsSql =
    "SELECT count(*) FROM (SELECT 1 FROM chunks_fts WHERE chunks_fts MATCH ?1\n"
    "AND rowid BETWEEN ?2 AND ?3 LIMIT ?4)";
constexpr int64_t kMaxTermDocs = 512;

double ms_between(TimePoint from, TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The terms a text contains as its lower-casing would, each found by its TermFinder. A term
// found implies the terms it contains (the pairs of a CJK run are inside the run), so those
// are not searched again; the terms are tried longest first to make the most of that.
class TermCounter {
 public:
  explicit TermCounter(const std::vector<std::string>& terms) {
    std::vector<size_t> order(terms.size());
    for (size_t i = 0; i < terms.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return terms[a].size() > terms[b].size(); });
    for (size_t i : order) {
      uint32_t inside = 0;
      for (size_t j = 0; j < terms.size(); ++j) {
        if (j != i && terms[i].find(terms[j]) != std::string::npos) inside |= bit(j);
      }
      tries_.push_back({TermFinder(terms[i]), bit(i), inside});
    }
    all_ = terms.empty() ? 0 : ~uint32_t{0} >> (32 - terms.size());
  }

  // The terms found in `text`, a bit each, where a term counts as TermFinder::in finds it:
  // in the text's ASCII lower-casing, which for a text that lowers as ASCII does is its
  // lower-casing, and for any other text holds only occurrences its lower-casing holds too.
  uint32_t find(std::string_view text) const {
    uint32_t found = 0;
    for (const Try& t : tries_) {
      if ((found & t.term) == 0 && t.finder.in(text)) found |= t.term | t.inside;
    }
    return found;
  }

  size_t terms() const { return static_cast<size_t>(std::popcount(all_)); }
  uint32_t all() const { return all_; }

 private:
  static_assert(kMaxTerms <= 32, "the terms found are kept in 32 bits");
  static uint32_t bit(size_t i) { return uint32_t{1} << i; }

  struct Try {
    TermFinder finder;
    uint32_t term;    // the term's own bit
    uint32_t inside;  // the bits of the other terms it contains
  };
  std::vector<Try> tries_;  // longest term first
  uint32_t all_ = 0;
};

double share(size_t count, size_t terms) {
  return terms == 0 ? 0 : static_cast<double>(count) / static_cast<double>(terms);
}

// keyword_score of a text lower-cased. Its terms are found in the text as it is (TermFinder
// takes ASCII capitals as their small letters), unless lower-casing could make or break an
// occurrence that this misses: never when no term has a cased character (CJK runs and pairs,
// digits); for terms of ASCII alone, only in a text holding a character beyond ASCII that
// lowers to ASCII; for other terms, in any text beyond ASCII and caseless characters. Only
// those texts take the full Unicode lower-casing.
class TermScorer {
 public:
  explicit TermScorer(const std::vector<std::string>& terms)
      : counter_(terms),
        case_free_(std::all_of(terms.begin(), terms.end(),
                               [](const std::string& t) { return indexing::case_free(t); })),
        ascii_terms_(std::all_of(terms.begin(), terms.end(),
                                 [](const std::string& t) { return is_ascii(t); })) {}

  double score(std::string_view text) const {
    if (!needs_full_lowering(text)) return share_of(counter_.find(text));
    return share_of(counter_.find(icu::to_lower(text)));
  }
  size_t terms() const { return counter_.terms(); }
  // The count of terms found behind a score.
  size_t found(double score) const {
    return static_cast<size_t>(std::lround(score * static_cast<double>(counter_.terms())));
  }
  // The score of a text that holds every term or needs no full lower-casing; nullopt for
  // another text. A text whose terms all turn up is not read past the last of them, and only
  // a text that lacks a term is looked at again, to tell whether that lack is final.
  std::optional<double> score_shaped(std::string_view text) const {
    const uint32_t found = counter_.find(text);
    if (found != counter_.all() && needs_full_lowering(text)) return std::nullopt;
    return share_of(found);
  }

 private:
  bool needs_full_lowering(std::string_view text) const {
    if (case_free_) return false;
    if (ascii_terms_) return indexing::has_char_lowering_to_ascii(text);
    return !indexing::lowers_as_ascii(text);
  }
  double share_of(uint32_t found) const {
    return share(static_cast<size_t>(std::popcount(found)), counter_.terms());
  }

  const TermCounter counter_;
  const bool case_free_;
  const bool ascii_terms_;
};

// The rows of the full-text pass, scored as they are read under the lock: a text is
// searched where the engine keeps it, so no row is copied out. Only a text that needs
// icu::to_lower is kept, and scored once the lock is released. A row whose id was taken
// by an earlier statement is passed over.
class FtsHits {
 public:
  FtsHits(const TermScorer& scorer, const TieScorer& ties, size_t terms)
      : scorer_(scorer), tie_scorer_(ties), levels_(scorer.terms()) {
    scores_.reserve(std::min(terms * static_cast<size_t>(kFtsRowsPerTerm), kFtsMaxCollected));
  }

  // `check_taken`: earlier statements took rows, so this one may repeat them.
  void add(std::string_view id, std::string_view text, bool check_taken) {
    if (check_taken && (scores_.contains(id) || unscored_.contains(id))) return;
    const std::optional<double> score = scorer_.score_shaped(text);
    if (score && *score > 0) {
      keep(id, *score, text);
      return;
    }
    if (!score) held_.push_back({std::string(id), std::string(text)});
    unscored_.emplace(id, 0);
  }
  // Distinct rows taken.
  size_t size() const { return scores_.size() + unscored_.size(); }
  // Rows taken that hold every scoring term (the held rows are not counted), and those of
  // them that hold each as a whole word.
  size_t complete() const { return complete_; }
  size_t whole_complete() const { return whole_complete_; }
  // The rows that score above 0, with the texts kept for icu::to_lower scored now, and the
  // tie keys of those that need one.
  KeywordResult take() && {
    for (Held& h : held_) {
      const double score = scorer_.score(h.text);
      if (score > 0) keep(h.id, score, h.text);
    }
    KeywordResult result;
    result.hits = std::move(scores_);
    result.ties = std::move(ties_);
    return result;
  }

 private:
  struct Held {
    std::string id;
    std::string text;
  };

  void keep(std::string_view id, double score, std::string_view text) {
    scores_.emplace(id, score);
    if (score >= 1) ++complete_;
    if (!levels_.add(scorer_.found(score))) return;
    const TieKey tie = tie_scorer_.key(text);
    ties_.emplace(id, tie.key);
    if (score >= 1 && tie.all_whole) ++whole_complete_;
  }

  const TermScorer& scorer_;
  const TieScorer& tie_scorer_;
  TieLevels levels_;
  ScoreMap scores_;
  ScoreMap ties_;
  ScoreMap unscored_;  // the ids of rows taken that score 0, or are held (their 0 is not read)
  std::vector<Held> held_;
  size_t complete_ = 0;
  size_t whole_complete_ = 0;
};

struct ScanHit {
  std::string chunk_id;
  int64_t rowid = 0;
  double score = 0;
  std::optional<double> tie;  // the tie key, for a hit that needs one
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

// Full-text queries of several terms that must all match: FTS5's AND of the quoted terms.
std::string all_of(const std::vector<std::string>& terms, size_t skip) {
  std::string out;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i == skip) continue;
    if (!out.empty()) out += " AND ";
    out += quote_fts_terms(std::span(&terms[i], 1));
  }
  return out;
}

// What the full-text pass asks the index for, from the query's two lists of terms.
struct FtsPlan {
  const std::vector<std::string>& terms;    // the full-text terms
  const std::vector<std::string>& scoring;  // the scoring terms, weighed by their rarity
  TieScorer& ties;
  // Some scoring term is inside no full-text term, so a row holding every full-text term may
  // still lack it: the rows of every full-text term are read further, under the scan's
  // budget, for the ones that hold it too.
  bool shorter_terms = false;
  std::function<bool()> over_budget;
};

// How many chunks hold each scoring term, up to kMaxTermDocs; a term shorter than the
// index's windows cannot be counted, and is taken for as rare as the rarest counted term.
Result<std::vector<double>> term_docs(sqlite::Connection& conn,
                                      const std::vector<std::string>& terms, int64_t lo,
                                      int64_t hi) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement count, conn.prepare_cached(kTermDocsSql));
  std::vector<double> docs(terms.size(), -1);
  double rarest = static_cast<double>(kMaxTermDocs);
  for (size_t i = 0; i < terms.size(); ++i) {
    if (code_points(terms[i]).size() < 3) continue;
    TESS_TRY(count.reset());
    TESS_TRY(count.bind_all(quote_fts_terms(std::span(&terms[i], 1)), lo, hi, kMaxTermDocs));
    TESS_ASSIGN_OR_RETURN(bool row, count.step());
    if (!row) continue;
    TESS_ASSIGN_OR_RETURN(int64_t found, count.int64(0));
    docs[i] = static_cast<double>(found);
    rarest = std::min(rarest, docs[i]);
  }
  for (double& d : docs) {
    if (d < 0) d = rarest;
  }
  return docs;
}

// The full-text pass into `hits`; false when it cannot answer (the knowledge base's keyword
// index is not ready, no chunks, no row range, no row found, or a failing statement, which
// is reported). The engine running out of memory is an error: the scan would fail the same
// way, or worse, answer with other hits.
Result<bool> fts_pass(sqlite::Connection& conn, std::string_view kb_id, const FtsPlan& plan,
                      FtsHits& hits) {
  // Left on its row until the pass ends, so that the pass reads in the read transaction this
  // statement opened: each transaction opened takes and drops the WAL's read lock, a cost
  // the size of the statements' own on a frequent term.
  Result<sqlite::Statement> range = conn.prepare_cached(kRowRangeSql);
  if (!range.ok() || !range->bind_all(kb_id, store::fts_kb_key(kb_id)).ok()) return false;
  Result<bool> range_row = range->step();
  if (!range_row.ok() && conn.last_error_code() == sqlite::kResultNoMemory) {
    return std::move(range_row).error();
  }
  if (!range_row.ok() || !*range_row) return false;
  // Read as fts_kb_ready reads it: only the text "ready" counts.
  Result<std::string_view> state = range->text_view(0);
  if (!state.ok() || *state != store::kFtsKbReady) return false;
  Result<std::optional<int64_t>> min = range->optional_int64(1);
  Result<std::optional<int64_t>> max = range->optional_int64(2);
  if (!min.ok() || !max.ok() || !min->has_value() || !max->has_value()) return false;
  const int64_t lo = **min;
  const int64_t hi = **max;
  const std::vector<std::string>& terms = plan.terms;
  // With one term every hit holds the same; with more, the rarer ones weigh more. Only hits
  // of equal score are compared, so the weights are needed once hits can hold different
  // terms: those of the ranked read, or with a shorter term any hit.
  const auto weigh = [&] {
    if (plan.scoring.size() < 2) return;
    // The knowledge base's row range stands for its number of chunks.
    const double rows = static_cast<double>(hi - lo + 1);
    Result<std::vector<double>> docs = term_docs(conn, plan.scoring, lo, hi);
    if (!docs.ok()) return;
    std::vector<double> weights;
    for (double d : *docs) weights.push_back(TieScorer::rarity(d, rows));
    plan.ties.set_weights(std::move(weights));
  };

  const auto collect = [&]() -> Status {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare_cached(kFtsSql));
    const size_t enough = static_cast<size_t>(kFtsRowsPerTerm);
    // One statement's rows: at most `limit`, or with `all_terms` read on (no LIMIT): while
    // fewer than kFtsRowsPerTerm rows hold every term as a whole word, twice that many rows
    // (a term inside a longer word, as "note" in "notes", may make every row hold them
    // all), or, while too few rows hold the shorter
    // terms, until the budget is spent.
    const auto read = [&](sqlite::Statement& from, const std::string& match, int64_t limit,
                          bool all_terms) -> Status {
      TESS_TRY(from.reset());
      TESS_TRY(from.bind_all(match, lo, hi, kb_id, all_terms ? -1 : limit));
      const bool check_taken = hits.size() > 0;
      const uint64_t row_budget = 2 * enough;
      for (uint64_t rows = 1;; ++rows) {
        TESS_ASSIGN_OR_RETURN(bool row, from.step());
        if (!row) break;
        // Ids and chunk texts are ours, stored well-formed: their bytes are not checked on
        // every read (the rows that become evidence are read strictly once more).
        TESS_ASSIGN_OR_RETURN(std::string_view id, from.trusted_text_view(0));
        TESS_ASSIGN_OR_RETURN(std::string_view text, from.trusted_text_view(1));
        hits.add(id, text, check_taken);
        if (!all_terms) continue;
        if (hits.whole_complete() >= enough) break;
        if (hits.complete() >= enough || !plan.shorter_terms) {
          if (rows >= row_budget) break;
        } else if (rows % 256 == 0 && plan.over_budget()) {
          break;
        }
      }
      return ok_status();
    };
    // A single term: its first rows.
    if (terms.size() == 1 && !plan.shorter_terms) {
      return read(stmt, quote_fts_terms(std::span(&terms[0], 1)), kFtsRowsPerTerm, false);
    }
    // Every term together; when too few rows hold them all, the rows holding the most of
    // them and the rarest, by the index's ranking: however common each term is, a chunk
    // holding all or most of them is a candidate.
    if (plan.shorter_terms) weigh();
    TESS_TRY(read(stmt, all_of(terms, terms.size()), 0, true));
    if (hits.complete() >= enough || terms.size() == 1) return ok_status();
    if (!plan.shorter_terms) weigh();
    TESS_ASSIGN_OR_RETURN(sqlite::Statement ranked, conn.prepare_cached(kFtsRankedSql));
    return read(ranked, quote_fts_terms(terms), static_cast<int64_t>(kFtsMaxCollected), false);
  };
  if (Status status = collect(); !status.ok()) {
    if (conn.last_error_code() == sqlite::kResultNoMemory) return std::move(status).error();
    diag("keyword index", "FTS query failed, using LIKE: " + status.error().message());
    return false;
  }
  return hits.size() > 0;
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
                           const std::vector<std::string>& terms, const TieScorer& ties,
                           TieLevels& levels) {
  ScanPage page;
  TermScorer scorer(terms);
  auto db = state.db.lock_reading();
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
    std::optional<double> tie;
    if (levels.add(scorer.found(score))) tie = ties.key(text).key;
    page.hits.push_back({std::string(id), page.last_rowid, score, tie});
  }
  order_and_cap(page.hits);
  return page;
}

Result<KeywordResult> scan_chunks(store::AppState& state, std::string_view kb_id,
                                  const std::vector<std::string>& terms, const TieScorer& ties,
                                  const MonotonicClock& clock) {
  TieLevels levels(terms.size());
  const TimePoint t1 = clock();
  int64_t cursor = 0;
  uint64_t scanned = 0;
  bool partial = false;
  std::vector<ScanHit> all;
  while (true) {
    TESS_ASSIGN_OR_RETURN(ScanPage page, scan_page(state, kb_id, cursor, terms, ties, levels));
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
  for (ScanHit& h : all) {
    if (h.tie) result.ties[h.chunk_id] = *h.tie;
    result.hits[std::move(h.chunk_id)] = h.score;
  }
  result.scanned = scanned;
  result.elapsed_ms = elapsed;
  result.partial = partial;
  return result;
}

}  // namespace

double keyword_score(std::string_view lower, const std::vector<std::string>& terms) {
  return share(static_cast<size_t>(std::popcount(TermCounter(terms).find(lower))), terms.size());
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
  TieScorer ties(query, terms);
  if (!fts.empty()) {
    TermScorer scorer(terms);
    FtsHits hits(scorer, ties, fts.size());
    const bool shorter = std::any_of(terms.begin(), terms.end(), [&](const std::string& t) {
      return std::none_of(fts.begin(), fts.end(),
                          [&](const std::string& f) { return f.find(t) != std::string::npos; });
    });
    const FtsPlan plan{fts, terms, ties, shorter,
                       [&] { return ms_between(t0, clock()) >= kScanBudgetMs; }};
    const Result<bool> answered = [&] {
      auto db = state.db.lock_reading();
      return fts_pass(*db, kb_id, plan, hits);
    }();
    if (!answered.ok()) return answered.error();
    if (*answered) {
      KeywordResult result = std::move(hits).take();
      result.elapsed_ms = ms_between(t0, clock());
      return result;
    }
  }
  return scan_chunks(state, kb_id, terms, ties, clock);
}

}  // namespace tess::retrieval
