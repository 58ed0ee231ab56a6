// The vocabulary of a subword model as a byte trie, so the lattice of a word is built by
// walking the trie once from each character instead of looking up every substring.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tess::indexing {

class PieceTrie {
 public:
  // `entries` are (piece bytes, id) pairs with distinct, non-empty pieces.
  explicit PieceTrie(std::vector<std::pair<std::string_view, int32_t>> entries);
  PieceTrie() = default;

  // Calls on_match(length, id) for every piece that is a prefix of `text`, shortest first.
  template <typename F>
  void for_each_prefix(std::string_view text, F&& on_match) const {
    if (text.empty() || nodes_.empty()) return;
    uint32_t node = root_[static_cast<unsigned char>(text[0])];
    size_t i = 1;
    while (node != kNone) {
      const Node& n = nodes_[node];
      if (n.id >= 0) on_match(i, n.id);
      if (i == text.size() || n.edge_count == 0) return;
      node = child(n, static_cast<unsigned char>(text[i]));
      ++i;
    }
  }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  struct Node {
    uint32_t edge_begin = 0;
    uint32_t edge_count = 0;
    int32_t id = -1;
  };

  uint32_t child(const Node& n, unsigned char label) const {
    const unsigned char* begin = labels_.data() + n.edge_begin;
    const unsigned char* end = begin + n.edge_count;
    // Children are sorted by label; most nodes have a handful, so a short scan wins.
    if (n.edge_count <= 8) {
      for (const unsigned char* p = begin; p != end; ++p) {
        if (*p == label) return children_[n.edge_begin + static_cast<uint32_t>(p - begin)];
        if (*p > label) return kNone;
      }
      return kNone;
    }
    size_t lo = 0, hi = n.edge_count;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (begin[mid] < label) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < n.edge_count && begin[lo] == label ? children_[n.edge_begin + lo] : kNone;
  }

  using Entries = std::vector<std::pair<std::string_view, int32_t>>;
  uint32_t build(const Entries& sorted, size_t lo, size_t hi, size_t depth);

  std::array<uint32_t, 256> root_{};
  std::vector<Node> nodes_;
  std::vector<unsigned char> labels_;
  std::vector<uint32_t> children_;
};

}  // namespace tess::indexing
