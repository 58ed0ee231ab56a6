/*
 * Turns a request path into a served asset. The path is cut, decoded and expanded into candidate
 * asset paths, and the first one the provider holds is answered with its content type and the
 * origin header. An HTML asset also passes through the policy step, which writes fresh numbers
 * into the page text and returns a policy naming the same numbers, so the header and the body of a
 * response must come from one pass. Nothing is kept between requests; the nonce source comes in
 * with the options.
 */
#include "config/asset_request.h"

#include <array>
#include <cctype>
#include <span>

#include "base/ascii.h"
#include "base/ids.h"

namespace tess::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input: in "/bad%4" the "%" is at index 4 of 6 characters, 4
    // + 2 < 6 fails, and the text is copied as it stands.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own step this passes the whole escape. The output is not scanned again,
        // so "%2541" yields "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Replaces every occurrence of `placeholder` by a fresh number; the numbers in order.
std::vector<uint64_t> replace_placeholders(std::string& page, std::string_view placeholder,
                                           const NonceSource& nonce) {
  std::vector<uint64_t> used;
  size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    const uint64_t n = nonce();
    const std::string digits = std::to_string(n);
    page.replace(at, placeholder.size(), digits);
    // The search resumes behind the inserted digits, so `at` stays right although the page changes
    // length with each replacement.
    at += digits.size();
    used.push_back(n);
  }
  return used;
}

struct Modified {
  std::string_view directive;
  std::string_view placeholder;
  CspHashKind kind;
};

constexpr std::array<Modified, 2> kModified = {{
    {"script-src", kScriptNoncePlaceholder, CspHashKind::kScript},
    {"style-src", kStyleNoncePlaceholder, CspHashKind::kStyle},
}};

}  // namespace

uint64_t random_nonce() {
  std::array<uint8_t, 8> bytes{};
  fill_random(bytes);
  uint64_t n = 0;
  for (uint8_t b : bytes) n = (n << 8) | b;
  return n;
}

std::string request_asset_name(std::string_view path_and_query) {
  // Cut before decoding, so an encoded "?" or "#" ("%3F", "%23") stays part of the file name.
  std::string_view path = path_and_query.substr(0, path_and_query.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string content_type_for(std::string_view path) {
  // Only the last segment is searched for a dot; the one in "/v1.2/file" does not start an
  // extension.
  const size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = ascii_lower(file.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},       {"htm", "text/html"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},         {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
      {"webp", "image/webp"},      {"ico", "image/vnd.microsoft.icon"},
      {"woff2", "font/woff2"},     {"woff", "font/woff"},
      {"ttf", "font/ttf"},         {"otf", "font/otf"},
      {"txt", "text/plain"},       {"wasm", "application/wasm"},
  };
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return std::string(type);
  }
  return "application/octet-stream";
}

CspPolicy page_policy(CspPolicy policy, std::span<const CspHash> hashes,
                      const std::vector<std::string>& unmodifiable, std::string& page,
                      const NonceSource& nonce) {
  for (const Modified& m : kModified) {
    bool frozen = false;
    for (const std::string& name : unmodifiable) frozen = frozen || name == m.directive;
    // Decided before the replacement, so the placeholders of a frozen directive stay in the page
    // and no numbers are drawn for them.
    if (frozen) continue;
    const std::vector<uint64_t> nonces = replace_placeholders(page, m.placeholder, nonce);
    CspDirective* directive = find_directive(policy, m.directive);
    if (directive == nullptr) {
      policy.push_back(CspDirective{std::string(m.directive), {}});
      // Taken after push_back, which may move the elements. The pointer is good for this round
      // only, as the next round may append again.
      directive = &policy.back();
    }
    bool has_self = false;
    for (const std::string& s : directive->sources) has_self = has_self || s == "'self'";
    if (!has_self) directive->sources.push_back("'self'");
    for (uint64_t n : nonces) directive->sources.push_back("'nonce-" + std::to_string(n) + "'");
    for (const CspHash& h : hashes) {
      if (h.kind == m.kind) directive->sources.emplace_back(h.source);
    }
  }
  return policy;
}

Result<AssetResponse> serve_asset_request(const AssetProvider& assets, const ServeOptions& options,
                                          std::string_view path_and_query) {
  const std::string name = request_asset_name(path_and_query);
  // Tried in order, the exact path first: "/docs" tests "/docs", "/docs.html", "/docs/index.html"
  // and at last the page itself.
  const std::string candidates[] = {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                    "/index.html"};
  for (const std::string& candidate : candidates) {
    // A stream that fails to decode ends the request here; only an absent asset moves on to the
    // next candidate.
    TESS_ASSIGN_OR_RETURN(std::optional<std::vector<uint8_t>> bytes, assets.get(candidate));
    if (!bytes) continue;
    AssetResponse response;
    response.path = candidate;
    response.content_type = content_type_for(candidate);
    response.headers.emplace_back("Access-Control-Allow-Origin", options.origin);
    if (ends_with(candidate, ".html")) {
      std::string page(bytes->begin(), bytes->end());
      const std::vector<CspHash> hashes = assets.hashes(candidate);
      // Has to run before the body is filled, because it writes the nonces into `page`.
      const CspPolicy policy =
          page_policy(options.policy, hashes, options.unmodifiable, page, options.nonce);
      response.headers.emplace_back("Content-Security-Policy", csp_text(policy));
      response.body.assign(page.begin(), page.end());
    } else {
      response.body = std::move(*bytes);
    }
    return response;
  }
  return Error::coded("asset_not_found", "/" + name);
}

}  // namespace tess::config
