// Filling the vector cache: reading one knowledge base's stored vectors into a matrix with
// row norms, and the start-up warm-up that loads the knowledge base with the most vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "retrieval/core/vector_cache.h"
#include "store/app_state.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::retrieval {

// The loading mark of one knowledge base, held by the one task that loads its matrix and
// cleared by end() (before the result is put into the cache) or at the latest when dropped,
// so a failed load never leaves the knowledge base marked.
class VectorLoadMark {
 public:
  // Nothing when another task is loading the knowledge base (or the loading lock is marked).
  static std::optional<VectorLoadMark> begin(VectorCache& cache, std::string_view kb_id);
  VectorLoadMark(VectorLoadMark&& other) noexcept;
  VectorLoadMark& operator=(VectorLoadMark&&) = delete;
  VectorLoadMark(const VectorLoadMark&) = delete;
  VectorLoadMark& operator=(const VectorLoadMark&) = delete;
  ~VectorLoadMark() { end(); }

  void end();

 private:
  VectorLoadMark(VectorCache* cache, std::string kb_id) : cache_(cache), kb_id_(std::move(kb_id)) {}
  VectorCache* cache_;
  std::string kb_id_;
};

// The vectors of the knowledge base in the database's order, except those of documents that
// are neither indexed nor searchable (a vector whose chunk has no document row is kept). The
// first accepted row fixes the width; empty blobs, lengths that are not a multiple of 4 and
// rows of another width are skipped. `width_hint` only sizes the reservation. The caller
// holds the connection exclusively. Errors are the engine's message text (or "out of memory
// while loading vectors").
Result<KbVectors> load_kb_vectors(sqlite::Connection& conn, std::string_view kb_id,
                                  std::string_view signature, uint64_t generation,
                                  size_t width_hint);

// Loads the knowledge base with the most vectors into the cache for the configured signature
// and width, unless it is cached already or another task is loading it. Takes the database
// lock itself (a failure mark is ignored) and the cache's locks only after releasing it, so
// call it without the lock. Reports nothing; every failure just ends it. Blocking: meant for
// a worker thread of its own, about 3 seconds after start-up.
void warm_vector_cache(store::AppState& state);

}  // namespace tess::retrieval
