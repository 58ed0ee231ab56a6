// The vector-space guard: whether a knowledge base's stored vectors may be scored against a
// query vector of the current configuration (all present, all of the expected width, all in
// the current space, and the recorded signature the current one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "retrieval/core/vector_cache.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::indexing {

// The distinct values among the smallest and the largest stored width (none, one, or the
// smallest then the largest), the rows, the rows whose space was never recorded and the rows
// of another, known space.
using VectorSpaceCheck = retrieval::SpaceCounts;

// The guard's counts over `vectors`, of one knowledge base or (kb_id absent) of all.
// The caller holds the connection exclusively. Errors are the engine's message text.
Result<VectorSpaceCheck> check_vector_space(sqlite::Connection& conn,
                                            std::optional<std::string_view> kb_id, uint64_t space);

// True only when there are rows, the stored signature is set and equals the current one
// byte for byte, every width is the expected one, and no row has an unknown or foreign space.
bool vector_space_ok(const VectorSpaceCheck& check, std::string_view stored_signature,
                     std::string_view current_signature, uint64_t expected_dim);

}  // namespace tess::indexing
