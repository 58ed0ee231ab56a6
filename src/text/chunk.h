// Cuts extracted pages into chunks: runs of whole sentences of one page, at most `size`
// characters each (a single longer sentence stays whole), with trailing sentences of up to
// `overlap` characters repeated at the start of the next chunk of the same page. Lengths
// count Unicode scalar values; the blanks that join sentences are not counted. A chunk
// quotes its page: two sentences are joined by one blank where the page had white space
// (a line break included) between them and by nothing where it had none, so "3.14",
// "debhello-0.0.tar.gz" and addresses read as they stand.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace tess::text {

// The size and overlap the index run uses.
inline constexpr size_t kChunkSize = 400;
inline constexpr size_t kChunkOverlap = 80;

struct TextChunk {
  uint64_t ord = 0;   // position in the document's chunk list, continuing across pages
  uint32_t page = 0;  // number of the page the chunk comes from
  std::string text;   // whole sentences, one blank where the page had white space between

  bool operator==(const TextChunk&) const = default;
};

// The chunks of one page, numbered from `first_ord`. Sentences end after LF, "!", ".", ";",
// "?", U+FF01, U+FF1B, U+FF1F and U+3002, and at the end of the page; each is trimmed of
// White_Space and dropped when nothing remains.
std::vector<TextChunk> chunk_page(uint32_t page, std::string_view text, size_t size, size_t overlap,
                                  uint64_t first_ord);

// Any page record with a page number and a text (the extractor's pages, stored pages).
template <typename P>
concept PageLike = requires(const P& p) {
  { p.page } -> std::convertible_to<uint32_t>;
  { p.text } -> std::convertible_to<std::string_view>;
};

// The chunks of all pages, in page order and text order within a page. Never fails; pages
// without a sentence contribute nothing, so the list may be empty.
template <std::ranges::input_range Pages>
requires PageLike<std::ranges::range_value_t<Pages>> std::vector<TextChunk> chunk_text(
    const Pages& pages, size_t size, size_t overlap) {
  std::vector<TextChunk> chunks;
  for (const auto& p : pages) {
    std::vector<TextChunk> page_chunks = chunk_page(
        static_cast<uint32_t>(p.page), std::string_view(p.text), size, overlap, chunks.size());
    if (chunks.empty()) {
      chunks = std::move(page_chunks);
    } else {
      for (TextChunk& c : page_chunks) chunks.push_back(std::move(c));
    }
  }
  return chunks;
}

}  // namespace tess::text
