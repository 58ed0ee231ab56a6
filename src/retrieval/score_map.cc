/*
 * Keeps scores by id in insertion order and finds them through a hash index with linear probing.
 * Adding an id grows the index first, then probes, then appends the entry and its text. Nothing is
 * ever removed, so a probe may stop at the first empty slot.
 */
#include "retrieval/score_map.h"

#include <functional>

namespace tess::retrieval {
namespace {

size_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

// At most half the slots used: probes stay short.
size_t slots_for(size_t entries) {
  // The length stays a power of two so that a mask can replace the modulo: 8 entries fit in 16
  // slots, 9 need 32.
  size_t slots = 16;
  while (slots < 2 * entries) slots *= 2;
  return slots;
}

}  // namespace

ScoreMap::ScoreMap(std::initializer_list<value_type> entries) {
  reserve(entries.size());
  for (const auto& [id, score] : entries) (*this)[id] = score;
}

void ScoreMap::reserve(size_t entries) {
  entries_.reserve(entries);
  if (slots_for(entries) > index_.size()) grow_index(slots_for(entries));
}

size_t ScoreMap::slot_of(std::string_view id, size_t hash) const {
  const size_t mask = index_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const uint32_t n = index_[s];
    if (n == 0) return s;
    const Entry& e = entries_[n - 1];
    if (e.hash == hash && id_of(e) == id) return s;
  }
}

void ScoreMap::grow_index(size_t slots) {
  // Old slot numbers depend on the old mask, so every entry is placed anew from its stored hash.
  index_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t s = entries_[i].hash & mask;
    while (index_[s] != 0) s = (s + 1) & mask;
    index_[s] = static_cast<uint32_t>(i + 1);
  }
}

double& ScoreMap::operator[](std::string_view id) {
  // Growing must come before the probe, since it moves the slots.
  if (2 * (entries_.size() + 1) > index_.size()) grow_index(slots_for(entries_.size() + 1));
  const size_t hash = hash_of(id);
  const size_t s = slot_of(id, hash);
  if (index_[s] != 0) return entries_[index_[s] - 1].score;
  entries_.push_back(
      {hash, static_cast<uint32_t>(ids_.size()), static_cast<uint32_t>(id.size()), 0.0});
  ids_.append(id);
  index_[s] = static_cast<uint32_t>(entries_.size());
  return entries_.back().score;
}

bool ScoreMap::emplace(std::string_view id, double score) {
  const size_t before = entries_.size();
  double& held = (*this)[id];
  if (entries_.size() == before) return false;
  held = score;
  return true;
}

const double* ScoreMap::find(std::string_view id) const {
  // An empty map may have no index at all, and slot_of needs at least one slot.
  if (entries_.empty()) return nullptr;
  const uint32_t n = index_[slot_of(id, hash_of(id))];
  return n == 0 ? nullptr : &entries_[n - 1].score;
}

bool operator==(const ScoreMap& a, const ScoreMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, score] : a) {
    const double* other = b.find(id);
    if (other == nullptr || !(*other == score)) return false;
  }
  return true;
}

}  // namespace tess::retrieval
