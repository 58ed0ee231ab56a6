// How the shell answers a request of the page under its custom scheme: the request path is
// mapped to an asset (a path that matches none, such as a route of the interface, gets the
// page), the stored bytes are decompressed, and an HTML page gets the production content
// security policy with the script hashes and fresh nonces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/asset_provider.h"
#include "config/csp.h"

namespace tess::config {

// A page marks an inline element for a nonce with these texts; each occurrence is
// replaced by a fresh number, which the policy then allows.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TESSALOOM_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TESSALOOM_STYLE_NONCE__";

struct AssetResponse {
  std::string path;  // the asset served, "/index.html"
  std::string content_type;
  std::vector<uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Draws the number of one nonce.
using NonceSource = std::function<uint64_t()>;
// A random 64-bit number from the kernel's generator.
uint64_t random_nonce();

// The asset path a request maps to before lookup: query and fragment dropped, one trailing
// "/" removed, percent-decoded; "index.html" when that leaves nothing, else without its
// leading "/". An invalid escape ("%zz", a lone "%") stays as it is.
std::string request_asset_name(std::string_view path_and_query);

// The content type of a file by its extension ("application/octet-stream" when unknown).
std::string content_type_for(std::string_view path);

// Adds the hashes and nonces to `policy` for the page text, replacing the placeholders of
// `page` in place: for "script-src" and then "style-src" (unless the directive is in
// `unmodifiable`), each placeholder becomes a fresh number, the directive is created when
// missing, "'self'" is added when missing, then one "'nonce-<n>'" per replacement and the
// hashes of that kind follow.
CspPolicy page_policy(CspPolicy policy, std::span<const CspHash> hashes,
                      const std::vector<std::string>& unmodifiable, std::string& page,
                      const NonceSource& nonce);

struct ServeOptions {
  CspPolicy policy;
  std::vector<std::string> unmodifiable;
  std::string origin;  // the page's origin, for "Access-Control-Allow-Origin"
  NonceSource nonce = random_nonce;
};

// `path_and_query` is the request address after the page origin ("/", "/assets/app.js?v=2",
// "" for the origin alone). Errors: "asset_not_found: {path}" when not even the page
// exists, and the decoder's error for a damaged stored stream.
Result<AssetResponse> serve_asset_request(const AssetProvider& assets, const ServeOptions& options,
                                          std::string_view path_and_query);

}  // namespace tess::config
