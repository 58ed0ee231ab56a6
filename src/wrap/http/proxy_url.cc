/*
 * Checks URLs with libcurl's own URL parser, without opening a connection. Both functions load
 * libcurl before they touch its function table, set the whole text on a fresh handle and read
 * parts back from it. One returns the URL as libcurl writes it; the other keeps nothing and
 * reports only whether the scheme and host are acceptable for a proxy.
 */
#include <algorithm>
#include <array>
#include <string>

#include "base/c_handle.h"
#include "wrap/http/http.h"
#include "wrap/http/internal/ascii.h"
#include "wrap/http/internal/curl_api.h"

namespace tess::http {
namespace {

using internal::curl;
using CurlUrl = CHandle<CURLU, internal::url_cleanup>;
using CurlText = CHandle<char, internal::curl_text_free>;

// The proxy schemes libcurl implements.
constexpr std::array<std::string_view, 6> kProxySchemes = {"http",    "https",  "socks4",
                                                           "socks4a", "socks5", "socks5h"};

}  // namespace

Result<std::string> parse_url(std::string_view url) {
  TESS_TRY(internal::load_curl());
  CurlUrl handle(curl().url());
  if (!handle) return Error::text("out of memory");
  // url_set() needs a terminated C string, which a string_view does not promise.
  const std::string text(url);
  // CURLU_URLENCODE turns a space in the path into %20 instead of rejecting it, so the result can
  // differ from the input.
  const CURLUcode rc = curl().url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE);
  if (rc != CURLUE_OK) return Error::text(curl().url_strerror(rc));
  char* raw = nullptr;
  if (curl().url_get(handle.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) {
    return Error::text("the URL cannot be written back");
  }
  const CurlText written(raw);
  return std::string(written.get());
}

Status check_proxy_url(std::string_view url) {
  TESS_TRY(internal::load_curl());
  CurlUrl handle(curl().url());
  if (!handle) return Error::text("out of memory");
  const std::string text(url);
  // Proxy schemes are not URL schemes libcurl fetches, so they must be allowed explicitly.
  const CURLUcode rc =
      curl().url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Error::text(curl().url_strerror(rc));
  char* raw_scheme = nullptr;
  if (curl().url_get(handle.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK) {
    return Error::text("No scheme part in the URL");
  }
  const CurlText scheme(raw_scheme);
  // The table is lower case and compared exactly, so "SOCKS5H" must be folded first to match.
  const std::string lower = ascii_lower(scheme.get());
  if (std::find(kProxySchemes.begin(), kProxySchemes.end(), lower) == kProxySchemes.end()) {
    return Error::text("Unsupported proxy scheme " + lower);
  }
  char* raw_host = nullptr;
  if (curl().url_get(handle.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK) {
    return Error::text("No host part in the URL");
  }
  // Only the presence of a host matters; the wrapper frees the text.
  const CurlText host(raw_host);
  return ok_status();
}

}  // namespace tess::http
