// Chunk id -> score, without order: the vector map (cosines) and the keyword map. A search
// fills one with thousands of hits and the ranking keeps a few, so the ids live end to end in
// one buffer and an open-addressing index points at them: an entry costs no allocation of its
// own, and the hash of an id is computed once, when it is added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tess::retrieval {

class ScoreMap {
 public:
  // An entry's id stays valid until the map next changes.
  using value_type = std::pair<std::string_view, double>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ScoreMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    value_type operator*() const { return map_->entry(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    friend class ScoreMap;
    const_iterator(const ScoreMap* map, size_t index) : map_(map), index_(index) {}
    const ScoreMap* map_ = nullptr;
    size_t index_ = 0;
  };
  using iterator = const_iterator;

  ScoreMap() = default;
  ScoreMap(std::initializer_list<value_type> entries);

  // Room for `entries` ids without regrowing the index.
  void reserve(size_t entries);

  // The score of `id`, added as 0 when absent. The reference lasts until the map next changes.
  double& operator[](std::string_view id);

  // The score of `id`; nullptr when absent.
  const double* find(std::string_view id) const;
  size_t count(std::string_view id) const { return find(id) != nullptr ? 1 : 0; }
  bool contains(std::string_view id) const { return find(id) != nullptr; }
  // Adds `id` with `score` unless it is held already (then its score stays); true when added.
  bool emplace(std::string_view id, double score);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }

  // The same ids with equal scores, in whatever order they were added.
  friend bool operator==(const ScoreMap& a, const ScoreMap& b);

 private:
  struct Entry {
    size_t hash;
    uint32_t offset;  // into ids_
    uint32_t length;
    double score;
  };

  value_type entry(size_t i) const {
    const Entry& e = entries_[i];
    return {std::string_view(ids_).substr(e.offset, e.length), e.score};
  }
  std::string_view id_of(const Entry& e) const {
    return std::string_view(ids_).substr(e.offset, e.length);
  }
  // The slot holding `id`, or the empty slot where it would go. The index is never full.
  size_t slot_of(std::string_view id, size_t hash) const;
  void grow_index(size_t slots);

  std::string ids_;              // every id, end to end
  std::vector<Entry> entries_;   // in the order added
  std::vector<uint32_t> index_;  // 1 + entry number, 0 when empty; a power of two long
};

}  // namespace tess::retrieval
