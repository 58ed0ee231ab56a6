/*
 * Puts the local provider's marker in front of a text, and returns a plain copy for any other
 * provider.
 */
#include "indexing/local_model/prefixes.h"

namespace tess::indexing {

std::string with_query_prefix(const EmbedConfig& config, std::string_view text) {
  if (config.provider != kProviderLocal) return std::string(text);
  return "query: " + std::string(text);
}

std::string with_passage_prefix(const EmbedConfig& config, std::string_view text) {
  if (config.provider != kProviderLocal) return std::string(text);
  constexpr std::string_view kPrefix = "passage: ";
  // Strips one prefix at most, so "passage: passage: x" comes back as it was.
  if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  return std::string(kPrefix) + std::string(text);
}

}  // namespace tess::indexing
