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
#include "wrap/sqlite/sqlite.h"

namespace tess::indexing {

struct VectorSpaceCheck {
  // The distinct values among the smallest and the largest stored width: none, one, or the
  // smallest then the largest.
  std::vector<int64_t> dims;
  int64_t rows = 0;
  int64_t zero_space = 0;     // rows whose space was never recorded
  int64_t foreign_space = 0;  // rows of another, known space

  bool operator==(const VectorSpaceCheck&) const = default;
};

// One aggregate statement over `vectors`, of one knowledge base or (kb_id absent) of all.
// The caller holds the connection exclusively. Errors are the engine's message text.
Result<VectorSpaceCheck> check_vector_space(sqlite::Connection& conn,
                                            std::optional<std::string_view> kb_id, uint64_t space);

// True only when there are rows, the stored signature is set and equals the current one
// byte for byte, every width is the expected one, and no row has an unknown or foreign space.
bool vector_space_ok(const VectorSpaceCheck& check, std::string_view stored_signature,
                     std::string_view current_signature, uint64_t expected_dim);

}  // namespace tess::indexing
