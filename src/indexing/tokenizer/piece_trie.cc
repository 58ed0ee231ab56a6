#include "indexing/tokenizer/piece_trie.h"

#include <algorithm>

namespace tess::indexing {

PieceTrie::PieceTrie(Entries entries) {
  root_.fill(kNone);
  std::erase_if(entries, [](const auto& e) { return e.first.empty(); });
  std::sort(entries.begin(), entries.end());
  // A piece listed twice keeps its first id; the build needs distinct pieces.
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                entries.end());
  size_t lo = 0;
  while (lo < entries.size()) {
    const unsigned char first = static_cast<unsigned char>(entries[lo].first[0]);
    size_t hi = lo;
    while (hi < entries.size() && static_cast<unsigned char>(entries[hi].first[0]) == first) ++hi;
    root_[first] = build(entries, lo, hi, 1);
    lo = hi;
  }
}

// Builds the node for the common prefix of length `depth` shared by sorted[lo, hi). The
// node's edges are laid out together before any child is built, so they stay contiguous.
uint32_t PieceTrie::build(const Entries& sorted, size_t lo, size_t hi, size_t depth) {
  const uint32_t index = static_cast<uint32_t>(nodes_.size());
  nodes_.emplace_back();
  if (sorted[lo].first.size() == depth) {
    nodes_[index].id = sorted[lo].second;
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
  const uint32_t edge_begin = static_cast<uint32_t>(labels_.size());
  nodes_[index].edge_begin = edge_begin;
  nodes_[index].edge_count = static_cast<uint32_t>(groups.size());
  for (const auto& [g_lo, g_hi] : groups) {
    labels_.push_back(static_cast<unsigned char>(sorted[g_lo].first[depth]));
    children_.push_back(kNone);
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    const uint32_t c = build(sorted, groups[g].first, groups[g].second, depth + 1);
    children_[edge_begin + g] = c;
  }
  return index;
}

}  // namespace tess::indexing
