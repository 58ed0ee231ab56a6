// In-memory vector matrices per knowledge base, so a query scores one contiguous block of
// memory instead of reading every vector from disk. An entry is valid only for the
// embedding signature and width it was loaded for and for the cache generation in force
// when its load began; a change to the stored vectors advances the generation and empties
// the cache. The budget (512 MiB) is enforced on insert by evicting the least recently used.
//
// Three independent guards: the entries lock, the loading lock and the atomic generation.
// No operation holds two of them, and none is taken while the database lock is held. A load
// reads its rows on a connection of its own, under none of them. A search that finds its
// knowledge base being loaded waits for that load's outcome, on the outcome's own lock, which
// is held only to hand the matrix over: the waiter holds nothing the load needs.
//
// Beside the matrices the cache keeps the vector-space counts of each knowledge base, so that
// a query pays nothing for them while its vectors are unchanged. Their lock is the innermost
// of all: it may be taken with the database lock held (a writer forgets the counts inside its
// transaction's hold), and nothing is taken while it is held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/poison_mutex.h"

namespace tess::retrieval {

inline constexpr uint64_t kCacheBudgetBytes = 536'870'912;

// The chunk ids of a matrix's rows, end to end in one buffer: a million rows cost two
// allocations, not a million.
class ChunkIds {
 public:
  ChunkIds() = default;
  ChunkIds(std::initializer_list<std::string_view> ids);

  void reserve(size_t ids, size_t bytes);
  void push_back(std::string_view id) {
    bytes_.append(id);
    ends_.push_back(bytes_.size());
  }
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Valid while the ids are.
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  // The bytes of every id together.
  size_t text_bytes() const { return bytes_.size(); }

  friend bool operator==(const ChunkIds&, const ChunkIds&) = default;

 private:
  std::string bytes_;
  std::vector<size_t> ends_;  // the end of each id in bytes_
};

// Allocates as std::allocator, but leaves values made without arguments uninitialised: a
// matrix grows by a row's room and the row is copied straight in, with no zeros written
// first (a large load spends a sixth of its time on that first touch otherwise).
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}  // NOLINT

  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using MatrixValues = std::vector<float, UninitialisedAllocator<float>>;

// The vectors of one knowledge base. Never changed once built; shared read-only, so an
// evicted or invalidated matrix stays usable by a search that already holds it.
struct KbVectors {
  ChunkIds chunk_ids;        // chunk id of each row
  MatrixValues matrix;       // row-major, rows x width
  std::vector<float> norms;  // Euclidean norm of each row
  std::string signature;     // embedding signature it was loaded for
  size_t width = 0;          // values per row; 0 when no row was accepted
  uint64_t generation = 0;   // cache generation read before the load began
};

// What the vector-space guard counts over the stored vectors of one knowledge base (or of
// all), for one space.
struct SpaceCounts {
  std::vector<int64_t> dims;  // distinct values among the smallest and the largest width
  int64_t rows = 0;
  int64_t zero_space = 0;
  int64_t foreign_space = 0;

  bool operator==(const SpaceCounts&) const = default;
};

// How one load ends, as the searches that wait for it see it: the matrix it loaded, or
// nothing when it failed, was given up or gave no usable matrix. Shared by the loading task,
// which finishes it once (VectorLoadMark does so at the latest when it goes), and its waiters.
class VectorLoadOutcome {
 public:
  // Hands the matrix (or nothing) to every waiter, present and future. Only the first call
  // counts.
  void finish(std::shared_ptr<const KbVectors> vectors);
  // Blocks until finish() has run and gives what it was handed.
  std::shared_ptr<const KbVectors> wait() const;
  // For the code that watches a load (tests): true once `count` calls of wait() have begun,
  // false when that has not happened within `limit`.
  bool wait_for_waiters(size_t count, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;  // on finish() and on every new waiter
  mutable size_t waiters_ = 0;
  bool finished_ = false;
  std::shared_ptr<const KbVectors> vectors_;
};

// What a search that misses the cache is to do about the load of its knowledge base.
struct VectorLoadClaim {
  enum class Kind {
    kLoad,  // nobody loads it: the caller does, and finishes `outcome` when done
    kWait,  // another task loads it: wait for `outcome`
    kScan,  // marked without a load to wait for, or the loading lock is marked: scan directly
  };
  Kind kind = Kind::kScan;
  std::shared_ptr<VectorLoadOutcome> outcome;
};

// The size charged against the budget: per chunk id its UTF-8 length + 24, plus 4 bytes per
// matrix value and per norm.
uint64_t accounted_bytes(const KbVectors& vectors);

class VectorCache {
 public:
  explicit VectorCache(uint64_t budget_bytes = kCacheBudgetBytes) : budget_bytes_(budget_bytes) {}
  VectorCache(const VectorCache&) = delete;
  VectorCache& operator=(const VectorCache&) = delete;

  uint64_t budget_bytes() const { return budget_bytes_; }
  uint64_t generation() const { return generation_.load(); }
  // Sum of accounted_bytes over the entries.
  uint64_t total_bytes() const;
  size_t entry_count() const;

 private:
  friend bool begin_vector_load(VectorCache&, std::string_view);
  friend VectorLoadClaim claim_vector_load(VectorCache&, std::string_view);
  friend void end_vector_load(VectorCache&, std::string_view);
  friend void invalidate_vector_cache(VectorCache&);
  friend std::shared_ptr<const KbVectors> get_cached_vectors(VectorCache&, std::string_view,
                                                             std::string_view, size_t);
  friend void put_cached_vectors(VectorCache&, std::string, std::shared_ptr<const KbVectors>);
  friend std::optional<SpaceCounts> cached_space_counts(VectorCache&,
                                                        std::optional<std::string_view>, uint64_t);
  friend void put_space_counts(VectorCache&, std::optional<std::string_view>, uint64_t, uint64_t,
                               SpaceCounts);
  friend void forget_space_counts(VectorCache&, std::string_view);

  struct Entry {
    std::shared_ptr<const KbVectors> vectors;
    uint64_t bytes = 0;
    uint64_t last_use = 0;  // a use counter: a monotonic clock that never ties
  };
  struct Entries {
    std::map<std::string, Entry, std::less<>> by_kb;
    uint64_t total_bytes = 0;
    uint64_t use_clock = 0;
  };

  const uint64_t budget_bytes_;
  runtime::PoisonMutex<Entries> entries_;
  std::atomic<uint64_t> generation_{1};
  // The knowledge bases being loaded, each with the outcome its waiters wait for (none for a
  // bare mark of begin_vector_load, which promises no outcome).
  using Loading = std::map<std::string, std::shared_ptr<VectorLoadOutcome>, std::less<>>;
  runtime::PoisonMutex<Loading> loading_;

  struct SpaceEntry {
    uint64_t space = 0;
    uint64_t generation = 0;  // cache generation read before the counts were taken
    SpaceCounts counts;
  };
  struct SpaceEntries {
    std::map<std::string, SpaceEntry, std::less<>> by_kb;
    std::optional<SpaceEntry> all;  // the counts over every knowledge base
  };
  runtime::PoisonMutex<SpaceEntries> spaces_;
};

// Marks the knowledge base as being loaded, without an outcome to wait for. true when the
// caller now owns the load; false when another task is loading it (or the loading lock is
// marked). A search that meets such a mark scans the stored vectors directly.
bool begin_vector_load(VectorCache& cache, std::string_view kb_id);
// In one hold of the loading lock: marks the knowledge base and gives the caller its load
// when nobody is loading it, or else the outcome of the load in flight to wait for.
VectorLoadClaim claim_vector_load(VectorCache& cache, std::string_view kb_id);
// Clears the mark, before the loaded matrix is put. The outcome, if any, stays with those who
// hold it: the loader finishes it after the put.
void end_vector_load(VectorCache& cache, std::string_view kb_id);

// Advances the generation, then drops every matrix (only the generation moves when the
// entries lock is marked, which makes every remaining entry stale). Call without the
// database lock held.
void invalidate_vector_cache(VectorCache& cache);

// The entry when it is current (this generation, the same signature byte for byte, the
// same width), marked as just used. A stale entry is removed and nothing is returned; the
// caller loads again.
std::shared_ptr<const KbVectors> get_cached_vectors(VectorCache& cache, std::string_view kb_id,
                                                    std::string_view signature, size_t width);

// Waits for the load in flight to finish, then gives its matrix when get_cached_vectors would
// count it current (the generation now in force, this signature and width, at least one row);
// nothing when the load failed, was given up, gave no usable matrix or was made stale.
// Blocking; call it holding no lock.
std::shared_ptr<const KbVectors> wait_for_vector_load(const VectorCache& cache,
                                                      const VectorLoadOutcome& outcome,
                                                      std::string_view signature, size_t width);

// Inserts or replaces the knowledge base's entry, then evicts the least recently used
// entries while the total exceeds the budget and more than one entry is left.
void put_cached_vectors(VectorCache& cache, std::string kb_id,
                        std::shared_ptr<const KbVectors> vectors);

// The counts last taken for the knowledge base (every knowledge base when absent) and this
// space, when no vector write has happened since: none advanced the generation and none made
// the counts of that knowledge base forgotten.
std::optional<SpaceCounts> cached_space_counts(VectorCache& cache,
                                               std::optional<std::string_view> kb_id,
                                               uint64_t space);
// Keeps counts taken after `generation` was read. Call it in the same hold of the database
// lock as the statement that took them, so no write can fall between the two.
void put_space_counts(VectorCache& cache, std::optional<std::string_view> kb_id, uint64_t space,
                      uint64_t generation, SpaceCounts counts);
// Every write that adds, replaces or removes vectors of the knowledge base calls this, with
// the database lock held, before that lock is released. Also drops the counts over all.
void forget_space_counts(VectorCache& cache, std::string_view kb_id);

}  // namespace tess::retrieval
