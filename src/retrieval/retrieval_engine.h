// The retrieval engine: one query against one knowledge base gives the ordered evidence
// passages. It checks whether the stored vectors may be compared with the query at all,
// embeds the query, scores the vectors (the cached matrix, waiting for its load when another
// task has one under way, or a direct scan when no usable matrix comes of it), runs the keyword
// search, fuses or ranks the hits, reads the chunk rows of the best candidates and assembles the
// evidence. It keeps no state and writes nothing; its only lasting effect is a matrix put into the
// vector cache.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "indexing/embed_config.h"
#include "indexing/local_model/prefixes.h"
#include "records/records.h"
#include "retrieval/evidence_record.h"
#include "retrieval/evidence_selection.h"
#include "retrieval/keyword_search.h"
#include "retrieval/ranking.h"
#include "retrieval/retrieval_stats.h"
#include "store/app_state_fwd.h"

namespace tess::retrieval {

// The number of ranked hits whose chunk rows are read: min(4 x max(top_k, 1), 64).
uint64_t candidate_pool(uint64_t top_k);

struct RetrievedEvidence {
  std::vector<Evidence> evidence;  // in the order evidence assembly chose
  RetrievalStats stats;
  bool keyword_partial = false;  // the keyword scan stopped at its time budget
};

// The steps of one retrieval, for those who measure its quality.
struct RetrievalTrace {
  ScoreMap vector_map;
  ScoreMap keyword_map;
  ScoreMap keyword_order;         // the keyword hits' ranking keys
  std::vector<RankedHit> ranked;  // fused, or the keyword hits cut to the candidate pool
  SelectionTrace selection;       // empty when nothing was ranked
};

struct RetrievalOptions {
  // Times the keyword scan's budget.
  MonotonicClock keyword_clock = [] { return std::chrono::steady_clock::now(); };
  // Filled with the retrieval's steps when given.
  RetrievalTrace* trace = nullptr;
};

// "query: " in front for the local model (see indexing/local_model/prefixes.h).
using indexing::with_query_prefix;

// The rows of the given chunk ids whose document is indexed or searchable, in the database's
// order, with one statement; none without ids (the database is not touched). Rows that do not
// read (a negative page, say) are skipped; a failing step ends the list there. Under the
// database lock (a failure mark is ignored). Errors: the engine's message when the statement
// cannot be prepared or bound.
Result<std::vector<HitChunk>> fetch_hit_chunks(store::AppState& state,
                                               std::span<const std::string> ids);

// `query` is embedded and searched by keyword, `question` only classifies the evidence. An
// unusable vector space or a failing embedding quietly leaves the keyword hits alone.
// Blocking: it waits for the query embedding and for a vector load in flight, never holding
// the database lock. Errors: the poisoned-lock text of the configuration, or the engine's
// message of a failing database step, unchanged.
Result<RetrievedEvidence> retrieve_evidence(store::AppState& state, std::string_view query,
                                            std::string_view question, std::string_view kb_id,
                                            uint64_t top_k);
Result<RetrievedEvidence> retrieve_evidence(store::AppState& state, std::string_view query,
                                            std::string_view question, std::string_view kb_id,
                                            uint64_t top_k, const RetrievalOptions& options);

}  // namespace tess::retrieval
