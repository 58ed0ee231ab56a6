// The hashing embedder: character 1-, 2- and 3-grams of the lower-cased text, white space
// dropped, hashed (FNV-1a 64) into signed buckets of a max(dim, 64)-wide vector and
// L2-normalised. No model, file or network; the same text and width give the same vector.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indexing/embed_config.h"

namespace tess::indexing {

// A text without non-space characters (or whose grams all cancel out) gives zeros. The width
// is max(dim, 64); callers bound dim (kMaxEmbedDim). Never fails.
std::vector<float> hash_embed_text(std::string_view text, uint64_t dim);

// One vector per text, in input order, at the configured width.
std::vector<std::vector<float>> hash_embed_all(std::span<const std::string> texts,
                                               const EmbedConfig& config);

}  // namespace tess::indexing
