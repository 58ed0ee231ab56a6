// The embedded interface: a constant table of files, each stored as one Brotli stream
// under its "/"-prefixed path, with the hash sources the page's content security policy
// needs (one per script file, and per page the hashes of its inline scripts and styles).
// The tables are built into the program; the provider decompresses on every request and
// keeps nothing, so memory holds only the compressed form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/csp.h"

namespace tess::config {

struct AssetEntry {
  std::string_view path;            // "/index.html"
  std::span<const uint8_t> brotli;  // the file's bytes as one Brotli stream
};

struct PageHashes {
  std::string_view page;  // "/index.html"
  std::span<const CspHash> hashes;
};

class AssetProvider {
 public:
  // The spans must outlive the provider (the built-in tables are static data).
  AssetProvider(std::span<const AssetEntry> assets, std::span<const CspHash> script_hashes,
                std::span<const PageHashes> page_hashes);

  // The uncompressed bytes of the asset at exactly `path`; nothing when there is none.
  // Error: the decoder's, for a stored stream that does not decompress.
  Result<std::optional<std::vector<uint8_t>>> get(std::string_view path) const;

  bool contains(std::string_view path) const;

  // The global script hashes, then the page's own list (none for a page without an entry).
  std::vector<CspHash> hashes(std::string_view page) const;

  size_t size() const { return assets_.size(); }

 private:
  const AssetEntry* find(std::string_view path) const;

  std::vector<AssetEntry> assets_;  // sorted by path
  std::span<const CspHash> script_hashes_;
  std::span<const PageHashes> page_hashes_;
};

}  // namespace tess::config
