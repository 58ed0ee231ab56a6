// Keyword search of one knowledge base: chunks whose lower-cased text contains the query's
// scoring terms, each scored by the share of the terms it contains. Candidates come from the
// full-text index when the knowledge base's index is ready ("fts_kb:<id>" = "ready") and the
// query has full-text terms, otherwise from a scan of the chunks in row order that stops at a
// time budget of 400 ms (tested after each full page of 5000 rows).
//
// The full-text pass of a single term takes its first rows. For more terms it first takes
// the chunks that hold every full-text term, reading on for those that hold the shorter
// terms too (which the trigram index cannot look for); when too few hold them all, the
// chunks that hold any, best by the index's BM25 first: however common each term is, a chunk
// holding all or most of them is a candidate.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "retrieval/ranking.h"
#include "store/app_state_fwd.h"

namespace tess::retrieval {

inline constexpr int64_t kFtsRowsPerTerm = 200;
inline constexpr size_t kFtsMaxCollected = 2000;
inline constexpr int64_t kScanPageRows = 5000;
inline constexpr double kScanBudgetMs = 400.0;
inline constexpr size_t kScanMaxHits = 4000;

struct KeywordResult {
  ScoreMap hits;          // chunk id -> score in (0, 1]
  ScoreMap ties;          // chunk id -> tie key in [0, 1) of the hits that need one (term_ties.h)
  uint64_t scanned = 0;   // chunk rows the scan read; 0 when the full-text pass answered
  double elapsed_ms = 0;  // time of the answering pass; 0 when no search ran
  bool partial = false;   // the scan stopped at its time budget with more rows possibly left
};

// The monotonic clock that times the scan; tests replace it.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// count of the terms the lower-cased text contains ÷ number of terms; 0 without terms.
double keyword_score(std::string_view lower_text, const std::vector<std::string>& terms);

// An empty result without touching the database when the query has no scoring term. Takes
// the database lock per step and releases it between scan pages (a failure mark is ignored).
// A failing full-text pass writes "keyword index: FTS query failed, using LIKE: ..." and
// scans; a scan stopped at its budget writes "keyword fallback: stopped at the 400ms budget
// (...)". Errors: the engine's message of a failing scan.
Result<KeywordResult> keyword_search(store::AppState& state, std::string_view kb_id,
                                     std::string_view query);
Result<KeywordResult> keyword_search(store::AppState& state, std::string_view kb_id,
                                     std::string_view query, const MonotonicClock& clock);

}  // namespace tess::retrieval
