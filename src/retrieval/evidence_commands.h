// The command that searches one knowledge base from the interface and answers the evidence
// list alone (statistics and the partial-keyword flag are dropped).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "records/records.h"
#include "store/app_state_fwd.h"

namespace tess::retrieval {

// The top_k when "topK" is absent or null.
inline constexpr uint64_t kDefaultTopK = 6;

// Asynchronous (blocking on the query embedding). The query serves as the question too.
// Errors: the failing step's text, unchanged and without prefix.
Result<std::vector<Evidence>> evidence_search(store::AppState& state, std::string query,
                                              std::string kb_id, std::optional<uint64_t> top_k);

}  // namespace tess::retrieval
