/*
 * Turns the embedding settings into a configuration and derives from it what identifies a vector
 * space: signature, width and fingerprint. Settings text is parsed with fallbacks, so reading
 * yields a usable width whatever the row holds. The signature and the fingerprint are compared
 * with stored values, so a change to how either is built makes existing vectors look foreign.
 */
#include "indexing/embed_config.h"

#include <algorithm>
#include <iterator>

#include "base/unicode_space.h"
#include "indexing/case_map.h"
#include "store/db/settings.h"
#include "wrap/icu/icu.h"

namespace tess::indexing {

bool is_remote_provider(std::string_view provider) {
  return provider == kProviderHttp || provider == kProviderOpenAi;
}

uint64_t parse_embed_dim(std::string_view text) {
  // Drops one plus sign: "+512" gives 512, while "+" alone and "++5" give 384.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kDefaultEmbedDim;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultEmbedDim;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked per digit, so a long run of digits cannot wrap around.
    if (value > kMaxEmbedDim) return kDefaultEmbedDim;
  }
  return value;
}

EmbedConfig read_embed_settings(sqlite::Connection& conn) {
  return read_embed_settings_and(conn, {}).config;
}

EmbedSettingsAnd read_embed_settings_and(sqlite::Connection& conn,
                                         std::span<const std::string_view> more_keys) {
  // Read at every search, so in one statement.
  std::vector<store::SettingRead> reads = {{"embed_provider", kDefaultEmbedProvider},
                                           {"embed_url", kDefaultEmbedUrl},
                                           {"embed_model", kDefaultEmbedModel},
                                           {"embed_dim", "384"}};
  for (std::string_view key : more_keys) reads.push_back({key, ""});
  // Values come back in the order of the reads: the first four are the fixed settings, and the
  // offset 4 below must grow with that list.
  std::vector<std::string> values = store::get_settings(conn, reads);
  EmbedSettingsAnd out;
  out.config.provider = std::move(values[0]);
  out.config.url = std::move(values[1]);
  out.config.model = std::move(values[2]);
  out.config.dim = parse_embed_dim(values[3]);
  out.more.assign(std::make_move_iterator(values.begin() + 4),
                  std::make_move_iterator(values.end()));
  return out;
}

std::string compute_embed_signature(const EmbedConfig& config) {
  if (is_remote_provider(config.provider)) {
    return "http:" + icu::to_lower(trim_white_space(config.model));
  }
  if (config.provider == kProviderLocal) return std::string(kLocalSignature);
  // Uses the raised width, so configured widths 10 and 64 share the signature hash:64.
  return "hash:" + std::to_string(std::max(config.dim, kMinHashDim));
}

uint64_t expected_dim(const EmbedConfig& config) {
  if (config.provider == kProviderLocal) return kLocalDim;
  return std::max(config.dim, kMinHashDim);
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    // The cast keeps a byte such as 0xC3 from being sign-extended where char is signed, which
    // would give another hash on such platforms.
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

uint64_t space_fingerprint(std::string_view signature) {
  const uint64_t h = fnv1a64(signature);
  return h == 0 ? 1 : h;
}

}  // namespace tess::indexing
