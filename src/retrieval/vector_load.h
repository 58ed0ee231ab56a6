// Filling the vector cache: reading one knowledge base's stored vectors into a matrix with
// row norms, and the start-up warm-up that loads the knowledge base with the most vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "retrieval/core/vector_cache.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::retrieval {

// The loading mark of one knowledge base, held by the one task that loads its matrix. end()
// clears the mark before the result is put into the cache; finish() then hands the result to
// the searches that wait for this load. Dropped unfinished (a failed or abandoned load), it
// clears the mark and wakes its waiters with nothing, so no load leaves a search waiting.
class VectorLoadMark {
 public:
  // Nothing when another task is loading the knowledge base (or the loading lock is marked).
  static std::optional<VectorLoadMark> begin(VectorCache& cache, std::string_view kb_id);
  // The mark of a claim that gave the caller the load (VectorLoadClaim::Kind::kLoad).
  VectorLoadMark(VectorCache& cache, std::string_view kb_id,
                 std::shared_ptr<VectorLoadOutcome> outcome)
      : cache_(&cache), kb_id_(kb_id), outcome_(std::move(outcome)) {}
  VectorLoadMark(VectorLoadMark&& other) noexcept;
  VectorLoadMark& operator=(VectorLoadMark&&) = delete;
  VectorLoadMark(const VectorLoadMark&) = delete;
  VectorLoadMark& operator=(const VectorLoadMark&) = delete;
  ~VectorLoadMark() { finish(nullptr); }

  void end();
  // Ends the mark if it is still set, then hands `vectors` (nothing: the load gave no usable
  // matrix) to the waiters. Only the first call counts.
  void finish(std::shared_ptr<const KbVectors> vectors);

 private:
  VectorCache* cache_;
  std::string kb_id_;
  std::shared_ptr<VectorLoadOutcome> outcome_;
};

// The error of a load that ran out of memory (in our code or in the engine's).
inline constexpr std::string_view kVectorLoadOutOfMemory = "out of memory while loading vectors";

// What a load tells the code that watches it (tests hold a load mid-way through this).
struct VectorLoadHooks {
  // Called on the loading thread after every kHookRows rows read, the read still open.
  std::function<void(size_t rows_read)> on_rows;
  static constexpr size_t kHookRows = 1024;
};

// The vectors of the knowledge base in the database's order, except those of documents that
// are neither indexed nor searchable (a vector whose chunk has no document row is kept). The
// first accepted row fixes the width; empty blobs, lengths that are not a multiple of 4 and
// rows of another width are skipped. `width_hint` only sizes the reservation. The caller
// holds the connection exclusively. Errors are the engine's message text, or
// kVectorLoadOutOfMemory.
Result<KbVectors> load_kb_vectors(sqlite::Connection& conn, std::string_view kb_id,
                                  std::string_view signature, uint64_t generation,
                                  size_t width_hint, const VectorLoadHooks& hooks = {});

// A connection of its own to the state's database file, for reads long enough that holding
// the shared connection's lock for them would stall every command. An error when there is
// none to be had (an in-memory database, a file that cannot be opened).
Result<sqlite::Connection> open_reader_connection(store::AppState& state);

// load_kb_vectors in one read transaction on a connection of its own, so the database lock is
// not held while the rows are read and commands go on meanwhile. The generation read before
// the load keeps the result honest: a write that lands during the load invalidates the cache
// after it commits, which makes the loaded matrix stale. Where no second connection can be
// had, the load runs on the shared connection under its lock (a failure mark is ignored).
Result<KbVectors> load_kb_vectors_apart(store::AppState& state, std::string_view kb_id,
                                        std::string_view signature, uint64_t generation,
                                        size_t width_hint, const VectorLoadHooks& hooks = {});

// Loads the knowledge base with the most vectors into the cache for the configured signature
// and width, unless it is cached already or another task is loading it. Reads on a connection
// of its own (load_kb_vectors_apart) and takes the cache's locks only after the read, so call
// it without the database lock. Reports nothing; every failure just ends it. Blocking: meant
// for a worker thread of its own, about 3 seconds after start-up.
void warm_vector_cache(store::AppState& state);
void warm_vector_cache_with(store::AppState& state, const VectorLoadHooks& hooks);

}  // namespace tess::retrieval
