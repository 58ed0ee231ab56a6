#include "indexing/hash_embedder.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "indexing/case_map.h"
#include "indexing/vector_math.h"
#include "wrap/icu/icu.h"

namespace tess::indexing {
namespace {

constexpr float kUnigramWeight = 0.5f;
constexpr float kBigramWeight = 1.0f;
constexpr float kTrigramWeight = 1.0f;

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// FNV-1a is a fold over the bytes, so the hash of a gram continues the hash of the gram one
// character shorter: each character extends the previous character's 1-gram into a 2-gram
// and the previous 2-gram into a 3-gram.
uint64_t fnv_continue(uint64_t h, std::string_view bytes) {
  for (char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= kFnvPrime;
  }
  return h;
}

void add_gram(std::vector<float>& v, uint64_t h, float weight) {
  const uint64_t bucket = h % v.size();
  const float sign = ((h >> 33) & 1) != 0 ? -1.0f : 1.0f;
  v[bucket] += sign * weight;
}

// Every component is a sum of halves and ones, exact in a float while below 2^23 (texts of
// up to three million characters; chunks and queries are far shorter), so adding the grams in the
// order the characters come gives the same floats as adding all 1-grams, then all 2-grams,
// then all 3-grams.
class GramAdder {
 public:
  explicit GramAdder(std::vector<float>& v) : v_(v) {}

  void add(std::string_view c) {
    const uint64_t h1 = fnv_continue(kFnvBasis, c);
    add_gram(v_, h1, kUnigramWeight);
    uint64_t h2 = 0;
    if (seen_ >= 1) {
      h2 = fnv_continue(prev1_, c);
      add_gram(v_, h2, kBigramWeight);
    }
    if (seen_ >= 2) add_gram(v_, fnv_continue(prev2_, c), kTrigramWeight);
    prev2_ = h2;
    prev1_ = h1;
    ++seen_;
  }
  bool empty() const { return seen_ == 0; }

 private:
  std::vector<float>& v_;
  uint64_t prev1_ = 0;  // 1-gram hash of the previous kept character
  uint64_t prev2_ = 0;  // 2-gram hash of the two previous kept characters
  size_t seen_ = 0;
};

constexpr bool ascii_white_space(char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }

// White space is dropped, not used as a separator: grams run across word boundaries.
void add_all_grams(std::string_view lower, GramAdder& grams) {
  for (size_t pos = 0; pos < lower.size();) {
    const DecodedChar c = decode_utf8_at(lower, pos);
    if (!is_white_space(c.value)) grams.add(lower.substr(pos, c.length));
    pos += c.length;
  }
}

// The same for a text that lowers as ASCII: its capitals are mapped as they are read, and
// its other characters are three-byte caseless ones, none of them white space but U+3000
// and U+2000..U+200A, U+2028, U+2029, U+202F and U+205F.
void add_ascii_lowered_grams(std::string_view text, GramAdder& grams) {
  for (size_t pos = 0; pos < text.size();) {
    const char b = text[pos];
    if (static_cast<unsigned char>(b) < 0x80) {
      if (!ascii_white_space(b)) {
        const char lower = ascii_lower(b);
        grams.add(std::string_view(&lower, 1));
      }
      ++pos;
      continue;
    }
    const DecodedChar c = decode_utf8_at(text, pos);
    if (!is_white_space(c.value)) grams.add(text.substr(pos, c.length));
    pos += c.length;
  }
}

}  // namespace

std::vector<float> hash_embed_text(std::string_view text, uint64_t dim) {
  std::vector<float> v(std::max(dim, kMinHashDim), 0.0f);
  GramAdder grams(v);
  if (lowers_as_ascii(text)) {
    add_ascii_lowered_grams(text, grams);
  } else {
    add_all_grams(icu::to_lower(text), grams);
  }
  if (grams.empty()) return v;
  l2_normalize(v);
  return v;
}

std::vector<std::vector<float>> hash_embed_all(std::span<const std::string> texts,
                                               const EmbedConfig& config) {
  std::vector<std::vector<float>> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(hash_embed_text(t, config.dim));
  return out;
}

}  // namespace tess::indexing
