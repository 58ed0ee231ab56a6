/*
 * Keeps loaded vector matrices in memory under a byte budget, one per kb_id, and lets concurrent
 * callers share one load. After a miss in get_cached_vectors, the first caller to claim the load
 * gets kLoad and later ones get kWait with the same outcome to block on. The loader has to call
 * finish and end_vector_load, or waiters stay blocked and the id stays marked as loading. A
 * generation counter dates matrices and space counts, so that raising it makes older ones miss.
 * Entries, loads and counts have separate locks; once one is poisoned, lookups behind it miss and
 * updates do nothing.
 */
#include "retrieval/core/vector_cache.h"

#include <limits>

namespace tess::retrieval {
namespace {

uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// A map node holding `key` and `value`, made before a lock is taken: inserting a node costs
// no allocation, so an allocation that fails does so before any map is touched, and a search
// that runs out of memory leaves every lock of the cache unmarked.
template <typename Map>
typename Map::node_type map_node(std::string_view key, typename Map::mapped_type value) {
  // The node is built inside a throwaway map and then taken out of it, which hands over the key
  // and value without a copy.
  Map one;
  one.try_emplace(std::string(key), std::move(value));
  return one.extract(one.begin());
}

// The test compares against the maximum minus b, because a + b itself could already have wrapped
// around.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

ChunkIds::ChunkIds(std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids) push_back(id);
}

void ChunkIds::reserve(size_t ids, size_t bytes) {
  ends_.reserve(ids);
  bytes_.reserve(bytes);
}

// An estimate for the budget: the id text, 24 bytes for each id and 4 for each matrix and norm
// element. Two ids of 2 bytes with 6 matrix elements and 2 norms count as 4 + 48 + 32 = 84. The
// signature and the map node are not counted.
uint64_t accounted_bytes(const KbVectors& vectors) {
  uint64_t bytes =
      vectors.chunk_ids.text_bytes() + 24 * static_cast<uint64_t>(vectors.chunk_ids.size());
  bytes += 4 * (static_cast<uint64_t>(vectors.matrix.size()) + vectors.norms.size());
  return bytes;
}

uint64_t VectorCache::total_bytes() const {
  auto entries = entries_.lock();
  return entries->total_bytes;
}

size_t VectorCache::entry_count() const {
  auto entries = entries_.lock();
  return entries->by_kb.size();
}

// The first call decides the result and later calls are ignored. A null pointer is a valid result
// and tells the waiters that the load gave nothing.
void VectorLoadOutcome::finish(std::shared_ptr<const KbVectors> vectors) {
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
    vectors_ = std::move(vectors);
  }
  // Notifying after the lock is released spares woken threads from blocking on it at once.
  changed_.notify_all();
}

std::shared_ptr<const KbVectors> VectorLoadOutcome::wait() const {
  std::unique_lock lock(mu_);
  ++waiters_;
  // The condition variable is shared with wait_for_waiters, which has to wake when the count
  // changes. The wait below has no time limit, but returns at once when the load is already
  // finished.
  changed_.notify_all();
  changed_.wait(lock, [&] { return finished_; });
  return vectors_;
}

// Returns false when the limit passes first. The count includes waits that have already returned,
// as it is not lowered again.
bool VectorLoadOutcome::wait_for_waiters(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return waiters_ >= count; });
}

// Marks the id as loading without an outcome, so a claim made meanwhile gets nothing to wait on.
// False means that another load holds the mark or that the lock is poisoned.
bool begin_vector_load(VectorCache& cache, std::string_view kb_id) {
  VectorCache::Loading::node_type node = map_node<VectorCache::Loading>(kb_id, nullptr);
  auto loading = cache.loading_.lock();
  if (loading.poisoned()) return false;
  return loading->insert(std::move(node)).inserted;
}

VectorLoadClaim claim_vector_load(VectorCache& cache, std::string_view kb_id) {
  VectorCache::Loading::node_type node =
      map_node<VectorCache::Loading>(kb_id, std::make_shared<VectorLoadOutcome>());
  auto loading = cache.loading_.lock();
  if (loading.poisoned()) return {};
  auto [it, inserted, unused] = loading->insert(std::move(node));
  // The outcome made above is used only when this caller is first; otherwise the existing one is
  // returned, so all waiters share it.
  if (inserted) return {VectorLoadClaim::Kind::kLoad, it->second};
  if (it->second == nullptr) return {};
  return {VectorLoadClaim::Kind::kWait, it->second};
}

// Removes only the mark. It does not finish the outcome, so waiters need a separate call to
// finish. An unknown id is ignored.
void end_vector_load(VectorCache& cache, std::string_view kb_id) {
  auto loading = cache.loading_.lock();
  if (loading.poisoned()) return;
  if (auto it = loading->find(kb_id); it != loading->end()) loading->erase(it);
}

void invalidate_vector_cache(VectorCache& cache) {
  // The space counts turn stale with the generation; they need no lock here.
  cache.generation_.fetch_add(1);
  auto entries = cache.entries_.lock();
  if (entries.poisoned()) return;
  // Clearing frees the memory, but staleness does not depend on it: a load begun under generation
  // 4 may still store its matrix after the step to 5, and the lookup then rejects it.
  entries->by_kb.clear();
  entries->total_bytes = 0;
}

std::shared_ptr<const KbVectors> get_cached_vectors(VectorCache& cache, std::string_view kb_id,
                                                    std::string_view signature, size_t width) {
  // Read before the lock, so an invalidation that overlaps this lookup makes it miss.
  const uint64_t generation = cache.generation_.load();
  auto entries = cache.entries_.lock();
  if (entries.poisoned()) return nullptr;
  auto it = entries->by_kb.find(kb_id);
  if (it == entries->by_kb.end()) return nullptr;
  const KbVectors& v = *it->second.vectors;
  if (v.generation == generation && v.signature == signature && v.width == width) {
    // The clock rises with each hit and each store, so no two entries share a last use.
    it->second.last_use = ++entries->use_clock;
    return it->second.vectors;
  }
  // An entry with the wrong generation, signature or width is dropped at once, and its bytes leave
  // the total with it.
  entries->total_bytes = saturating_sub(entries->total_bytes, it->second.bytes);
  entries->by_kb.erase(it);
  return nullptr;
}

std::shared_ptr<const KbVectors> wait_for_vector_load(const VectorCache& cache,
                                                      const VectorLoadOutcome& outcome,
                                                      std::string_view signature, size_t width) {
  std::shared_ptr<const KbVectors> v = outcome.wait();
  // Read after the wait: an invalidation during the load makes its matrix stale.
  if (v == nullptr || v->chunk_ids.empty() || v->generation != cache.generation() ||
      v->signature != signature || v->width != width) {
    return nullptr;
  }
  return v;
}

void put_cached_vectors(VectorCache& cache, std::string kb_id,
                        std::shared_ptr<const KbVectors> vectors) {
  // A null pointer is ignored, so an existing entry stays. The size is taken next, before the
  // pointer is moved away.
  if (!vectors) return;
  const uint64_t bytes = accounted_bytes(*vectors);
  using ByKb = decltype(VectorCache::Entries::by_kb);
  ByKb::node_type node = map_node<ByKb>(kb_id, VectorCache::Entry{});
  auto entries = cache.entries_.lock();
  if (entries.poisoned()) return;
  auto& map = entries->by_kb;
  auto [it, inserted, unused] = map.insert(std::move(node));
  // For an id already present, the old size must leave the total before the entry is overwritten,
  // or it would be counted twice.
  if (!inserted) entries->total_bytes = saturating_sub(entries->total_bytes, it->second.bytes);
  it->second = VectorCache::Entry{std::move(vectors), bytes, ++entries->use_clock};
  entries->total_bytes = saturating_add(entries->total_bytes, bytes);

  // The new entry carries the newest use, so it is the last to go.
  while (entries->total_bytes > cache.budget_bytes() && map.size() >= 2) {
    auto oldest = map.begin();
    for (auto e = map.begin(); e != map.end(); ++e) {
      if (e->second.last_use < oldest->second.last_use) oldest = e;
    }
    entries->total_bytes = saturating_sub(entries->total_bytes, oldest->second.bytes);
    map.erase(oldest);
  }
}

std::optional<SpaceCounts> cached_space_counts(VectorCache& cache,
                                               std::optional<std::string_view> kb_id,
                                               uint64_t space) {
  const uint64_t generation = cache.generation_.load();
  auto spaces = cache.spaces_.lock();
  if (spaces.poisoned()) return std::nullopt;
  const VectorCache::SpaceEntry* entry = nullptr;
  // Without a kb_id the question is about the separate slot for all of them together.
  if (!kb_id) {
    if (spaces->all) entry = &*spaces->all;
  } else if (auto it = spaces->by_kb.find(*kb_id); it != spaces->by_kb.end()) {
    entry = &it->second;
  }
  if (entry == nullptr || entry->space != space || entry->generation != generation) {
    return std::nullopt;
  }
  // The entry lies inside the guarded data, so the counts are copied out while the lock is still
  // held.
  return entry->counts;
}

// The generation comes from the caller and is not read here. It should be one read before
// counting, so that counts overtaken by an invalidation are stored as old and miss.
void put_space_counts(VectorCache& cache, std::optional<std::string_view> kb_id, uint64_t space,
                      uint64_t generation, SpaceCounts counts) {
  VectorCache::SpaceEntry entry{space, generation, std::move(counts)};
  using ByKb = decltype(VectorCache::SpaceEntries::by_kb);
  ByKb::node_type node;
  if (kb_id) node = map_node<ByKb>(*kb_id, std::move(entry));
  auto spaces = cache.spaces_.lock();
  if (spaces.poisoned()) return;
  // Moving the counts' vector costs no allocation either.
  if (!kb_id) {
    spaces->all = std::move(entry);
    return;
  }
  auto [it, inserted, left] = spaces->by_kb.insert(std::move(node));
  // A refused insert hands the node back, and its value then replaces the existing one without an
  // allocation.
  if (!inserted) it->second = std::move(left.mapped());
}

void forget_space_counts(VectorCache& cache, std::string_view kb_id) {
  auto spaces = cache.spaces_.lock();
  // A marked lock is never read again (every lookup misses), so nothing stale can be served.
  if (spaces.poisoned()) return;
  if (auto it = spaces->by_kb.find(kb_id); it != spaces->by_kb.end()) spaces->by_kb.erase(it);
  // The combined counts go too, since they may include this id. Counts of other ids stay valid
  // because the generation does not change.
  spaces->all.reset();
}

}  // namespace tess::retrieval
