#include "retrieval/term_finder.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/ascii.h"
#include "base/utf8.h"
#include "retrieval/text_classes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define TESS_HAVE_SSE2 1
#else
#define TESS_HAVE_SSE2 0
#endif

namespace tess::retrieval {
namespace {

// Setting bit 0x20 takes an ASCII capital to its small letter and every other byte to itself
// or to a byte that is not compared in full unless both agree: a filter with no misses.
constexpr unsigned char kCaseBit = 0x20;

bool same_lowered(const char* text, std::string_view term) {
  for (size_t j = 0; j < term.size(); ++j) {
    if (ascii_lower(text[j]) != term[j]) return false;
  }
  return true;
}

#if TESS_HAVE_SSE2
// The positions i .. i+15 where the term's first and last bytes agree, one bit each.
inline uint32_t candidates16(const char* at, size_t last_offset, __m128i first, __m128i last,
                             __m128i case_bit) {
  const __m128i heads =
      _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), case_bit);
  const __m128i tails =
      _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + last_offset)), case_bit);
  const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last));
  return static_cast<uint32_t>(_mm_movemask_epi8(both));
}
#endif

}  // namespace

TermFinder::TermFinder(std::string_view term) : term_(term) {}

namespace {

// Calls `found(position)` for every position where the term starts, in order, until it
// returns true; true when one did.
template <typename Found>
bool scan(std::string_view text, std::string_view term, Found&& found) {
  if (text.size() < term.size()) return false;
  const size_t starts = text.size() - term.size() + 1;  // the positions it may start at
  const unsigned char first_byte = static_cast<unsigned char>(term.front()) | kCaseBit;
  const auto one_at_a_time = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if ((static_cast<unsigned char>(text[i]) | kCaseBit) == first_byte &&
          same_lowered(text.data() + i, term) && found(i)) {
        return true;
      }
    }
    return false;
  };
#if TESS_HAVE_SSE2
  constexpr size_t kLanes = 16;
  const size_t last_offset = term.size() - 1;
  if (starts >= kLanes) {
    const auto byte = [](char c) {
      return static_cast<char>(static_cast<unsigned char>(c) | kCaseBit);
    };
    const __m128i first = _mm_set1_epi8(byte(term.front()));
    const __m128i last = _mm_set1_epi8(byte(term.back()));
    const __m128i case_bit = _mm_set1_epi8(static_cast<char>(kCaseBit));
    // `skip`: the lanes before it were looked at already.
    const auto any_in = [&](size_t i, uint32_t mask, size_t skip) {
      mask &= ~((uint32_t{1} << skip) - 1);
      for (; mask != 0; mask &= mask - 1) {
        const size_t at = i + static_cast<size_t>(std::countr_zero(mask));
        if (same_lowered(text.data() + at, term) && found(at)) return true;
      }
      return false;
    };
    size_t i = 0;
    for (; i + kLanes <= starts; i += kLanes) {
      if (any_in(i, candidates16(text.data() + i, last_offset, first, last, case_bit), 0)) {
        return true;
      }
    }
    if (i == starts) return false;
    // The last sixteen positions, some of them looked at already.
    const size_t tail = starts - kLanes;
    return any_in(tail, candidates16(text.data() + tail, last_offset, first, last, case_bit),
                  i - tail);
  }
#endif
  return one_at_a_time(0, starts);
}

}  // namespace

bool TermFinder::in(std::string_view text) const {
  if (term_.empty()) return true;
  return scan(text, term_, [](size_t) { return true; });
}

TermFinder::Occurrences TermFinder::count(std::string_view text, bool test_bounds) const {
  Occurrences out;
  if (term_.empty()) return out;
  size_t next = 0;  // occurrences do not overlap
  scan(text, term_, [&](size_t at) {
    if (at < next) return false;
    next = at + term_.size();
    (!test_bounds || whole_word_at(text, at, term_.size()) ? out.whole : out.inside) += 1;
    return false;
  });
  return out;
}

bool whole_word_at(std::string_view text, size_t pos, size_t length) {
  if (pos > 0) {
    size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (is_alphanumeric(decode_utf8_at(text, start).value)) return false;
  }
  return pos + length >= text.size() || !is_alphanumeric(decode_utf8_at(text, pos + length).value);
}

}  // namespace tess::retrieval
