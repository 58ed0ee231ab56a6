/*
 * Serves Brotli-compressed assets by exact path and lists the script hashes that apply to a page.
 * The constructor sorts its own list of entries, every lookup is a binary search in it, and the
 * bytes are decompressed anew on each request.
 */
#include "config/asset_provider.h"

#include <algorithm>

#include "wrap/brotli/brotli.h"

namespace tess::config {

AssetProvider::AssetProvider(std::span<const AssetEntry> assets,
                             std::span<const CspHash> script_hashes,
                             std::span<const PageHashes> page_hashes)
    : assets_(assets.begin(), assets.end()),
      script_hashes_(script_hashes),
      page_hashes_(page_hashes) {
  // `find` relies on this order; its lower_bound compares paths the same way.
  std::sort(assets_.begin(), assets_.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; });
}

const AssetEntry* AssetProvider::find(std::string_view path) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const AssetEntry& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first path not below the one asked for, which may be a different path.
  if (it == assets_.end() || it->path != path) return nullptr;
  return &*it;
}

bool AssetProvider::contains(std::string_view path) const { return find(path) != nullptr; }

Result<std::optional<std::vector<uint8_t>>> AssetProvider::get(std::string_view path) const {
  const AssetEntry* entry = find(path);
  // An unknown path is a successful empty result, which keeps it apart from a decompression error.
  if (entry == nullptr) return std::optional<std::vector<uint8_t>>();
  TESS_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, brotli::decompress(entry->brotli));
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

std::vector<CspHash> AssetProvider::hashes(std::string_view page) const {
  std::vector<CspHash> out(script_hashes_.begin(), script_hashes_.end());
  for (const PageHashes& entry : page_hashes_) {
    if (entry.page == page) {
      out.insert(out.end(), entry.hashes.begin(), entry.hashes.end());
      break;
    }
  }
  return out;
}

}  // namespace tess::config
