#include "text/chunk.h"

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace tess::text {
namespace {

struct Sentence {
  std::string_view text;  // trimmed, non-empty
  size_t chars = 0;
  // White space stood between this sentence and the one before it on the page. Without
  // it the cut fell inside a word ("3.14", "example.org"), which is joined again as it was.
  bool spaced = false;
};

constexpr bool is_sentence_end(char32_t c) {
  return c == U'\n' || c == U'!' || c == U'.' || c == U';' || c == U'?' || c == 0xFF01 ||
         c == 0xFF1B || c == 0xFF1F || c == 0x3002;
}

// One pass over the page: the trimmed bounds of the current buffer are tracked as the walk
// goes, so no sentence is scanned twice.
std::vector<Sentence> split_sentences(std::string_view text) {
  std::vector<Sentence> sentences;
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t first = kNone;  // byte offset of the buffer's first non-space character
  size_t last_end = 0;   // byte offset just past its last non-space character
  size_t chars_before_first = 0;
  size_t chars_to_last_end = 0;
  size_t chars = 0;     // characters of the page walked so far
  size_t prev_end = 0;  // byte offset just past the previous sentence
  const auto flush = [&] {
    if (first != kNone) {
      // Everything between two sentences is trimmed white space, so any byte there is a gap.
      const bool spaced = !sentences.empty() && first > prev_end;
      sentences.push_back(
          {text.substr(first, last_end - first), chars_to_last_end - chars_before_first, spaced});
      prev_end = last_end;
    }
    first = kNone;
  };
  for (size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decode_utf8_at(text, pos);
    const size_t next = pos + c.length;
    if (!is_white_space(c.value)) {
      if (first == kNone) {
        first = pos;
        chars_before_first = chars;
      }
      last_end = next;
      chars_to_last_end = chars + 1;
    }
    ++chars;
    pos = next;
    if (is_sentence_end(c.value)) flush();
  }
  flush();
  return sentences;
}

std::string join_group(const std::vector<Sentence>& sentences, size_t begin, size_t end) {
  size_t bytes = end - begin;
  for (size_t i = begin; i < end; ++i) bytes += sentences[i].text.size();
  std::string out;
  out.reserve(bytes);
  for (size_t i = begin; i < end; ++i) {
    if (i != begin && sentences[i].spaced) out.push_back(' ');
    out.append(sentences[i].text);
  }
  return out;
}

}  // namespace

std::vector<TextChunk> chunk_page(uint32_t page, std::string_view text, size_t size, size_t overlap,
                                  uint64_t first_ord) {
  const std::vector<Sentence> sentences = split_sentences(text);
  std::vector<TextChunk> chunks;
  // The group is always a contiguous run of sentences [begin, end): carry-over keeps a
  // suffix of the closed group, and new sentences are appended at its end.
  size_t begin = 0;
  size_t group_chars = 0;
  for (size_t end = 0; end < sentences.size(); ++end) {
    const size_t len = sentences[end].chars;
    if (begin < end && group_chars + len > size) {
      chunks.push_back({first_ord + chunks.size(), page, join_group(sentences, begin, end)});
      size_t carried = 0;
      size_t new_begin = end;
      while (new_begin > begin && carried + sentences[new_begin - 1].chars <= overlap) {
        carried += sentences[new_begin - 1].chars;
        --new_begin;
      }
      begin = new_begin;
      group_chars = carried;
    }
    group_chars += len;
  }
  if (begin < sentences.size()) {
    chunks.push_back(
        {first_ord + chunks.size(), page, join_group(sentences, begin, sentences.size())});
  }
  return chunks;
}

}  // namespace tess::text
