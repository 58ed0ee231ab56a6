/*
 * Builds a byte trie from a list of pieces by sorting them and then splitting the sorted range by
 * one byte at a time. The first byte goes through a root table of 256 slots, and deeper bytes
 * through nodes filled recursively. Sorting is what makes pieces with a common prefix adjacent, so
 * a node is described by a range of the list.
 */
#include "indexing/tokenizer/piece_trie.h"

#include <algorithm>

namespace tess::indexing {

PieceTrie::PieceTrie(Entries entries) {
  // Zero is a valid node index, so unused root slots need the explicit kNone.
  root_.fill(kNone);
  // Empty pieces must go first: the loop below reads the first byte of an entry unchecked.
  std::erase_if(entries, [](const auto& e) { return e.first.empty(); });
  // Pairs sort by bytes, then by id, so among duplicates the smallest id comes first and is the
  // one unique keeps.
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                entries.end());
  size_t lo = 0;
  while (lo < entries.size()) {
    const unsigned char first = static_cast<unsigned char>(entries[lo].first[0]);
    size_t hi = lo;
    while (hi < entries.size() && static_cast<unsigned char>(entries[hi].first[0]) == first) ++hi;
    const uint32_t slot = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
    root_[first] = slot;
    fill(slot, entries, lo, hi, 1);
    lo = hi;
  }
}

// Fills the node at `slot` for the common prefix of length `depth` of sorted[lo, hi): its
// children get consecutive slots first, then each is filled in turn.
void PieceTrie::fill(uint32_t slot, const Entries& sorted, size_t lo, size_t hi, size_t depth) {
  // The piece equal to the prefix sorts before its extensions, and after the removal of duplicates
  // there is at most one. Past it, reading index depth is within bounds.
  if (sorted[lo].first.size() == depth) {
    nodes_[slot].id = sorted[lo].second;
    ++lo;
  }
  std::vector<std::pair<size_t, size_t>> groups;
  for (size_t i = lo; i < hi;) {
    const char label = sorted[i].first[depth];
    size_t j = i;
    while (j < hi && sorted[j].first[depth] == label) ++j;
    groups.emplace_back(i, j);
    i = j;
  }
  if (groups.empty()) return;
  const uint32_t first = static_cast<uint32_t>(nodes_.size());
  nodes_.resize(nodes_.size() + groups.size());
  // Taken after the resize and not used once the recursion starts, because both can move the
  // nodes. For "a", "ab", "ac", slot 0 gets id of "a", first = 1 and the labels b and c.
  Node& n = nodes_[slot];
  if (groups.size() <= kInlineLabels) {
    n.first = first;
    n.count = static_cast<uint8_t>(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      n.labels[g] = static_cast<uint8_t>(sorted[groups[g].first].first[depth]);
    }
  } else {
    n.first = static_cast<uint32_t>(dense_.size());
    n.count = kDense;
    dense_.resize(dense_.size() + 256, kNone);
    for (size_t g = 0; g < groups.size(); ++g) {
      const auto label = static_cast<unsigned char>(sorted[groups[g].first].first[depth]);
      dense_[n.first + label] = first + static_cast<uint32_t>(g);
    }
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    fill(first + static_cast<uint32_t>(g), sorted, groups[g].first, groups[g].second, depth + 1);
  }
}

}  // namespace tess::indexing
