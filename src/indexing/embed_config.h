// The embedding configuration (which embedder, which model, which width) and the two names
// of the vector space it produces: the embedding signature text ("hash:384") and its 64-bit
// space fingerprint, stored with every vector. Vectors are only compared within one space.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::indexing {

inline constexpr std::string_view kProviderLocal = "local-onnx";
inline constexpr std::string_view kProviderHttp = "http";
inline constexpr std::string_view kProviderOpenAi = "openai-compatible";

inline constexpr std::string_view kDefaultEmbedProvider = kProviderLocal;
inline constexpr std::string_view kDefaultEmbedUrl = "http://127.0.0.1:11434/v1";
inline constexpr std::string_view kDefaultEmbedModel = "multilingual-e5-small-onnx-q";
inline constexpr uint64_t kDefaultEmbedDim = 384;
// Widths above this are refused: a hashing vector is allocated at the configured width, and
// an absurd setting must not take gigabytes.
inline constexpr uint64_t kMaxEmbedDim = 8192;
// The smallest width of hashing vectors; smaller configured widths are raised to it.
inline constexpr uint64_t kMinHashDim = 64;
// The local model's space, whatever `embed_model` and `embed_dim` hold.
inline constexpr std::string_view kLocalSignature = "onnx:multilingual-e5-small-onnx-q:384:mean:e5";
inline constexpr uint64_t kLocalDim = 384;

// The vault entry holding the remote endpoint's key.
inline constexpr std::string_view kEmbedApiKeyEntry = "embed_api_key";

struct EmbedConfig {
  // "local-onnx", "http" or "openai-compatible", compared byte for byte; anything else
  // selects the hashing embedder.
  std::string provider;
  std::string url;                  // base URL of the remote endpoint
  std::string model;                // sent to the remote endpoint as it stands
  std::string api_key;              // bearer key of the remote endpoint; empty: none. Never log it.
  uint64_t dim = kDefaultEmbedDim;  // requested width of hashing vectors, at most kMaxEmbedDim
};

bool is_remote_provider(std::string_view provider);

// An optional "+" and decimal digits only, at most kMaxEmbedDim; anything else (empty, a
// sign alone, "-", blanks, a fraction, a larger value) gives 384.
uint64_t parse_embed_dim(std::string_view text);

// Reads `embed_provider`, `embed_url`, `embed_model` and `embed_dim` with their defaults;
// `api_key` stays empty (the key lives in the vault only). The caller holds the connection
// exclusively. Never fails.
EmbedConfig read_embed_settings(sqlite::Connection& conn);

// read_embed_settings and, in the same statement, the settings `more_keys` (each value empty
// when its row is missing), in their order.
struct EmbedSettingsAnd {
  EmbedConfig config;
  std::vector<std::string> more;
};
EmbedSettingsAnd read_embed_settings_and(sqlite::Connection& conn,
                                         std::span<const std::string_view> more_keys);

// "http:" + the trimmed, lower-cased model for the remote providers; the fixed local
// signature for "local-onnx"; "hash:" + max(dim, 64) otherwise. The URL and the key are
// not part of it, so endpoints serving the same model share one space.
std::string compute_embed_signature(const EmbedConfig& config);

// 384 for the local model, otherwise max(dim, 64): the width stored vectors must have.
uint64_t expected_dim(const EmbedConfig& config);

// FNV-1a 64-bit of the bytes.
uint64_t fnv1a64(std::string_view bytes);

// fnv1a64 of the signature, with 0 replaced by 1: 0 in the `space` column means "unknown".
uint64_t space_fingerprint(std::string_view signature);

// The fingerprint as the `space` column stores it: a signed integer with the same 64 bits.
inline int64_t space_to_column(uint64_t space) { return static_cast<int64_t>(space); }
inline uint64_t space_from_column(int64_t value) { return static_cast<uint64_t>(value); }

}  // namespace tess::indexing
