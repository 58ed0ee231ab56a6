// The synchronous trace commands of the interface: the newest-first listing, one trace by
// id, and deleting every trace. None of them contacts the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "records/records.h"
#include "store/app_state_fwd.h"

namespace tess::telemetry {

// Newest `at` text first, at most `limit` rows (none: 500; 0: none; negative: all). Rows
// that cannot be converted are left out. Errors: the engine's text when the statement
// cannot be prepared or a step fails.
Result<std::vector<Trace>> trace_list(store::AppState& state, std::optional<int64_t> limit);

// The trace, or nothing for an unknown id. Errors: the conversion text of a damaged row,
// the engine's text.
Result<std::optional<Trace>> trace_get(store::AppState& state, std::string trace_id);

// Deletes every trace, uploaded or not; ratings, messages and the outbound log stay.
Status trace_clear(store::AppState& state);

}  // namespace tess::telemetry
