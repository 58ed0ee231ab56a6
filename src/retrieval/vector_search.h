// Vector search of one knowledge base: the cached path scores the knowledge base's matrix
// from the vector cache (loading it on a miss, or waiting for the load another task has under
// way), and the direct scan reads and scores the stored vectors in 64-bit floats. The engine
// takes the scan whenever the cached path gives no answer: the load failed or was made stale,
// gave no usable rows, or the stored width differs from the query's.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "retrieval/ranking.h"
#include "store/app_state_fwd.h"
#include "store/db/row_mappings.h"

namespace tess::retrieval {

// The cosines above 0.05 of the best 256 rows, or nothing when no matrix could be had: the
// load failed (its message is dropped) or was made stale, no row was accepted, or the stored
// width differs from the query's length. A map may be empty. A matrix loaded here is put into
// the cache. While another task loads the knowledge base, this waits for that load (holding
// no lock) and scores what it loaded. The load reads on a connection of its own
// (load_kb_vectors_apart), so it holds no lock that commands wait for. Errors: a scoring
// failure ("vector scoring failed: ...").
Result<std::optional<ScoreMap>> vector_search(store::AppState& state, std::string_view kb_id,
                                              std::string_view signature,
                                              std::span<const float> query);

// The same with the core count that sizes the scoring threads given, for tests.
Result<std::optional<ScoreMap>> vector_search_with_cores(store::AppState& state,
                                                         std::string_view kb_id,
                                                         std::string_view signature,
                                                         std::span<const float> query,
                                                         unsigned cores);

// The knowledge base's vectors whose chunk and document exist and whose document is indexed
// or searchable, in database order; unreadable rows are skipped. Read on a connection of its
// own, or under the database lock where there is none (a failure mark is ignored). Errors:
// the engine's message text.
Result<std::vector<store::VectorRow>> scan_vectors(store::AppState& state, std::string_view kb_id);

// Adds to `map` every row of the query's length whose cosine, in 64-bit floats, is above 0.05
// (a later row of the same chunk replaces an earlier one); nothing at all when the first row's
// length differs from the query's. No cap on the number of hits.
void score_scanned_vectors(std::span<const store::VectorRow> rows, std::span<const float> query,
                           ScoreMap& map);

// scan_vectors and score_scanned_vectors in one pass: each row is scored as it is read, so a
// large knowledge base is never held as a list of rows, and the same hits come of it. Errors
// as scan_vectors'; `map` may then hold some hits already.
Status scan_and_score_vectors(store::AppState& state, std::string_view kb_id,
                              std::span<const float> query, ScoreMap& map);

}  // namespace tess::retrieval
