/*
 * Rewrites a URL by cutting it at its delimiters and copying the pieces in order, with the marker
 * in place of user information and credential values. redact_url splits off the authority, then
 * hands the query to redact_query, which asks is_credential_name about each pair that has an "=".
 * Text without "://" comes back before any query is looked at.
 */
#include "wrap/http/url_redact.h"

#include <array>

#include "base/ascii.h"

namespace tess::http {
namespace {

std::string fold_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out += ascii_lower(c);
  }
  return out;
}

// Replaces the value of every credential parameter of a query ("a=1&key=x").
std::string redact_query(std::string_view query) {
  std::string out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && is_credential_name(pair.substr(0, eq))) {
      out += pair.substr(0, eq + 1);
      out += kRedacted;
    } else {
      out += pair;
    }
    // The last pair has no "&" behind it, so the loop ends before one is added.
    if (end == query.size()) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace

bool is_credential_name(std::string_view name) {
  // Entries are lower case without "-" or "_", because they are compared with the folded name:
  // "X-Api-Key" arrives as "xapikey".
  static constexpr std::array<std::string_view, 16> kNames = {
      "apikey",    "key",          "authorization", "auth",        "password",     "passwd",
      "secret",    "clientsecret", "token",         "accesstoken", "refreshtoken", "idtoken",
      "accesskey", "secretkey",    "xapikey",       "sig"};
  const std::string folded = fold_name(name);
  for (std::string_view candidate : kNames) {
    // The whole folded name has to match, so "monkey" is not taken for "key".
    if (folded == candidate) return true;
  }
  return false;
}

std::string redact_url(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t authority_start = scheme_end + 3;
  const size_t authority_end = url.find_first_of("/?#", authority_start);
  const std::string_view authority = url.substr(
      authority_start, authority_end == std::string_view::npos ? std::string_view::npos
                                                               : authority_end - authority_start);
  std::string out(url.substr(0, authority_start));
  // The last "@" ends the user information, so one inside the password is replaced along with it:
  // "u:p@q@host" becomes "[redacted]@host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    out += kRedacted;
    out += authority.substr(at);
  } else {
    out += authority;
  }
  if (authority_end == std::string_view::npos) return out;

  const std::string_view rest = url.substr(authority_end);
  const size_t question = rest.find('?');
  if (question == std::string_view::npos) {
    out += rest;
    return out;
  }
  out += rest.substr(0, question + 1);
  const std::string_view after = rest.substr(question + 1);
  const size_t hash = after.find('#');
  // Without a "#", hash is npos and substr takes everything to the end.
  out += redact_query(after.substr(0, hash));
  if (hash != std::string_view::npos) out += after.substr(hash);
  return out;
}

}  // namespace tess::http
