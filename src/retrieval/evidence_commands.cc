/*
 * Turns a search from the interface into one retrieve_evidence call and passes on its list or its
 * error.
 */
#include "retrieval/evidence_commands.h"

#include "retrieval/retrieval_engine.h"

namespace tess::retrieval {

Result<std::vector<Evidence>> evidence_search(store::AppState& state, std::string query,
                                              std::string kb_id, std::optional<uint64_t> top_k) {
  TESS_ASSIGN_OR_RETURN(RetrievedEvidence found, retrieve_evidence(state, query, query, kb_id,
                                                                   top_k.value_or(kDefaultTopK)));
  // Moves the member out; returning found.evidence plainly would copy the list.
  return std::move(found.evidence);
}

}  // namespace tess::retrieval
