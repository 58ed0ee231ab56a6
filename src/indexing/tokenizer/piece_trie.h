// The vocabulary of a subword model as a byte trie, so the lattice of a word is built by
// walking the trie once from each character instead of looking up every substring. The
// children of a node sit next to each other and a small node carries their labels itself,
// so each step of a walk reads one 16-byte node.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tess::indexing {

class PieceTrie {
 public:
  // `entries` are (piece bytes, id) pairs; empty pieces are skipped and a piece listed
  // twice keeps its first id.
  explicit PieceTrie(std::vector<std::pair<std::string_view, int32_t>> entries);
  PieceTrie() { root_.fill(kNone); }

  // Calls on_match(length, id) for every piece that is a prefix of `text`, shortest first.
  template <typename F>
  void for_each_prefix(std::string_view text, F&& on_match) const {
    if (text.empty()) return;
    uint32_t node = root_[static_cast<unsigned char>(text[0])];
    for (size_t i = 1; node != kNone; ++i) {
      const Node& n = nodes_[node];
      if (n.id >= 0) on_match(i, n.id);
      if (i == text.size() || n.count == 0) return;
      const unsigned char label = static_cast<unsigned char>(text[i]);
      if (n.count == kDense) {
        node = dense_[n.first + label];
        continue;
      }
      node = kNone;
      for (uint32_t k = 0; k < n.count; ++k) {
        if (n.labels[k] == label) {
          node = n.first + k;
          break;
        }
      }
    }
  }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint8_t kInlineLabels = 7;
  static constexpr uint8_t kDense = 0xFF;  // count of a node whose children are in dense_
  struct Node {
    int32_t id = -1;
    uint32_t first = 0;  // index of the first child in nodes_, or of the table in dense_
    uint8_t count = 0;   // number of children, or kDense
    uint8_t labels[kInlineLabels] = {};
  };
  static_assert(sizeof(Node) == 16);

  using Entries = std::vector<std::pair<std::string_view, int32_t>>;
  void fill(uint32_t slot, const Entries& sorted, size_t lo, size_t hi, size_t depth);

  std::array<uint32_t, 256> root_{};
  std::vector<Node> nodes_;
  std::vector<uint32_t> dense_;
};

}  // namespace tess::indexing
