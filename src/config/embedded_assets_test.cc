/*
 * Checks the asset tables built into the program against each other and against what is served.
 * Script hashes are computed anew from the decompressed bytes and compared with the stored ones,
 * so tables that no longer fit together fail here. The last test sends each asset through the
 * request path to see that the policy reaches the page and nothing else.
 */
#include "config/embedded_assets.h"

#include <gtest/gtest.h>

#include <string>

#include "config/asset_request.h"
#include "config/shell_config.h"
#include "wrap/crypto/base64.h"
#include "wrap/crypto/crypto.h"

namespace tess::config {
namespace {

std::string hash_of(const std::vector<uint8_t>& bytes) {
  return "'sha256-" + crypto::base64_encode(crypto::sha256(bytes)) + "'";
}

bool is_script(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

TEST(EmbeddedAssets, EveryStoredStreamDecompressesAndThePageExists) {
  const AssetProvider provider = embedded_asset_provider();
  ASSERT_TRUE(provider.contains("/index.html"));
  for (const AssetEntry& entry : embedded_asset_table()) {
    SCOPED_TRACE(std::string(entry.path));
    // Lookup candidates start with "/", so an entry without it could not be reached by a request.
    EXPECT_EQ(entry.path.front(), '/');
    auto bytes = provider.get(entry.path);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    ASSERT_TRUE(bytes->has_value());
  }
}

TEST(EmbeddedAssets, EachScriptMatchesExactlyOneGlobalHash) {
  const AssetProvider provider = embedded_asset_provider();
  size_t scripts = 0;
  for (const AssetEntry& entry : embedded_asset_table()) {
    if (!is_script(entry.path)) continue;
    SCOPED_TRACE(std::string(entry.path));
    ++scripts;
    const std::string want = hash_of(**provider.get(entry.path));
    // The opening quote and "sha256-" take 8 characters, the 32-byte digest 44 in padded base64,
    // and the closing quote 1: 53.
    EXPECT_EQ(want.size(), 53u);
    int matches = 0;
    for (const CspHash& h : embedded_script_hashes()) {
      EXPECT_EQ(h.kind, CspHashKind::kScript);
      matches += h.source == want ? 1 : 0;
    }
    EXPECT_EQ(matches, 1);
  }
  // Guards against a table without scripts, for which the loop would check nothing.
  EXPECT_GT(scripts, 0u);
  // As each script has its one match, an equal count rules out left-over hashes, provided the
  // scripts differ in content.
  EXPECT_EQ(embedded_script_hashes().size(), scripts);
}

TEST(EmbeddedAssets, EveryPageHasAnEntryAndThePageNoInlineCode) {
  size_t pages = 0;
  for (const AssetEntry& entry : embedded_asset_table()) {
    if (!entry.path.ends_with(".html")) continue;
    ++pages;
    bool found = false;
    for (const PageHashes& p : embedded_page_hashes()) found = found || p.page == entry.path;
    EXPECT_TRUE(found) << entry.path;
  }
  EXPECT_EQ(embedded_page_hashes().size(), pages);
  // The interface keeps its code in files, so its page needs no hash of its own.
  const AssetProvider provider = embedded_asset_provider();
  // The result is the global list plus the page's own, so equal sizes mean the own list is empty.
  EXPECT_EQ(provider.hashes("/index.html").size(), embedded_script_hashes().size());
}

TEST(EmbeddedAssets, ServedPageCarriesEveryScriptHashOtherAssetsNone) {
  const AssetProvider provider = embedded_asset_provider();
  const ServeOptions options{production_csp(), {}, std::string(kPageOrigin), random_nonce};
  auto page = serve_asset_request(provider, options, "/");
  ASSERT_TRUE(page.ok());
  std::string want_script_src = "script-src 'self'";
  for (const CspHash& h : embedded_script_hashes()) want_script_src += " " + std::string(h.source);
  std::string policy;
  for (const auto& [k, v] : page->headers) {
    if (k == "Content-Security-Policy") policy = v;
  }
  // The ";" is part of the search: it shows that the directive ends after the last hash, with no
  // nonce or further source.
  EXPECT_NE(policy.find(want_script_src + ";"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << policy;

  for (const AssetEntry& entry : embedded_asset_table()) {
    if (entry.path.ends_with(".html")) continue;
    SCOPED_TRACE(std::string(entry.path));
    auto r = serve_asset_request(provider, options, entry.path);
    ASSERT_TRUE(r.ok());
    // An asset that was not found would be answered with the page, which only the path reveals.
    EXPECT_EQ(r->path, entry.path);
    for (const auto& [k, v] : r->headers) EXPECT_NE(k, "Content-Security-Policy");
  }
}

}  // namespace
}  // namespace tess::config
