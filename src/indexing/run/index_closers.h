// The two ways an index run closes documents it leaves unfinished on the user's word: a
// document stopped at a checkpoint, and every document still in work when the run is
// cancelled. A document that had chunks before keeps them and stays searchable; one that
// had none ends 'pending' (stopped) or 'failed' (cancelled). Both lock the database
// themselves: call them without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "indexing/run/run_env.h"

namespace tess::indexing {

inline constexpr std::string_view kCancelledDocMessage =
    "cancelled: Indexing was cancelled by the user before this document finished; rebuild it "
    "to retry.";

// Closes the stopped document while its row is still 'indexing' ('indexed' at 100 when it
// has chunks, else 'pending' at 0; error cleared, index_stopped 0) and emits its final event
// (runDone = index + 1); drops its stop-set entry in any case. A row that already left
// 'indexing' is not touched and gets no event. Counts nowhere in the run's result.
void finish_stopped_doc(const RunEnv& env, std::string_view kb_id, std::string_view doc_id,
                        std::string_view name, uint64_t index, uint64_t run_total);

// In one transaction, every document of `paths` still 'indexing' becomes 'indexed' (it has
// chunks of an earlier version) or 'failed' with kCancelledDocMessage; then one event per
// closed document, without runDone and runTotal. The number closed; 0 and no events when
// the transaction cannot begin or commit.
size_t close_cancelled_docs(const RunEnv& env, std::string_view kb_id,
                            std::span<const std::filesystem::path> paths);

}  // namespace tess::indexing
