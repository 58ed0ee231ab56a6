#include "indexing/hash_embedder.h"

#include <algorithm>

#include "indexing/case_map.h"
#include "indexing/text/utf8_text.h"
#include "indexing/vector_math.h"

namespace tess::indexing {
namespace {

constexpr float kUnigramWeight = 0.5f;
constexpr float kBigramWeight = 1.0f;
constexpr float kTrigramWeight = 1.0f;

void add_gram(std::vector<float>& v, std::string_view gram, float weight) {
  const uint64_t h = fnv1a64(gram);
  const uint64_t bucket = h % v.size();
  const float sign = ((h >> 33) & 1) != 0 ? -1.0f : 1.0f;
  v[bucket] += sign * weight;
}

}  // namespace

std::vector<float> hash_embed_text(std::string_view text, uint64_t dim) {
  std::vector<float> v(std::max(dim, kMinHashDim), 0.0f);
  const std::string lower = to_lower_full(text);
  // The kept characters' bytes, back to back, with the offset where each character starts:
  // grams run across the dropped white space, so they are cut from this compact copy.
  std::string kept;
  kept.reserve(lower.size());
  std::vector<size_t> starts;
  starts.reserve(lower.size() + 1);
  for (size_t pos = 0; pos < lower.size();) {
    const DecodedChar c = decode_utf8_at(lower, pos);
    if (!is_white_space(c.value)) {
      starts.push_back(kept.size());
      kept.append(lower, pos, c.length);
    }
    pos += c.length;
  }
  const size_t n = starts.size();
  if (n == 0) return v;
  starts.push_back(kept.size());
  const std::string_view all(kept);
  const auto gram = [&](size_t i, size_t len) {
    return all.substr(starts[i], starts[i + len] - starts[i]);
  };
  for (size_t i = 0; i < n; ++i) add_gram(v, gram(i, 1), kUnigramWeight);
  for (size_t i = 0; i + 1 < n; ++i) add_gram(v, gram(i, 2), kBigramWeight);
  for (size_t i = 0; i + 2 < n; ++i) add_gram(v, gram(i, 3), kTrigramWeight);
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
