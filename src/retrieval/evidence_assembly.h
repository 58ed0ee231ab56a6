// Evidence assembly: the ranked hits of a retrieval and the chunk rows of the best of them
// become the evidence list. Hits without a row of this knowledge base, repeated chunks and
// chunks next to one already taken from the same document are dropped; the question's class
// chooses the selection parameters; the selection decides what is kept, how much of it is
// shown and in which order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "retrieval/evidence_record.h"
#include "retrieval/evidence_selection.h"
#include "retrieval/query_class.h"
#include "retrieval/ranking.h"

namespace tess::retrieval {

// The parameters of the class, with keep_limit = min(max_count, max(top_k, 1)) and
// min_keep = min(min_count, keep_limit).
SelectionParams selection_params(QueryClass query_class, uint64_t top_k);

// The evidence, best first; never fails, may be empty. Pure. `trace`, when given, tells how
// the selection went.
std::vector<Evidence> assemble_evidence(std::span<const HitChunk> rows,
                                        std::span<const RankedHit> hits, std::string_view question,
                                        std::string_view kb_id, uint64_t top_k,
                                        SelectionTrace* trace = nullptr);

}  // namespace tess::retrieval
