/*
 * Decides which issuers may be used and builds the client that talks to them, along with small
 * helpers that turn a status or a body into a form callers can use without further checks.
 */
#include "identity/http_support.h"

#include <cctype>

#include "base/ascii.h"
#include "base/json.h"
#include "store/app_state.h"
#include "wrap/http/status_phrase.h"

namespace tess::identity {
namespace {

bool is_acceptable_issuer(std::string_view issuer) {
  const auto lower_starts = [&](std::string_view prefix) {
    return issuer.size() > prefix.size() && starts_with_ascii_ci(issuer, prefix);
  };
  if (lower_starts("https://")) return true;
  if (!lower_starts("http://")) return false;
  std::string_view rest = issuer.substr(7);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.find('@') != std::string_view::npos) return false;
  if (host.starts_with("[::1]")) {
    host.remove_prefix(5);
  } else {
    const size_t colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    // The whole name must match, so "localhost.example" fails.
    if (name != "127.0.0.1" && name != "localhost") return false;
    host = colon == std::string_view::npos ? std::string_view{} : host.substr(colon);
  }
  // What remains must be nothing or a port: "[::1]:8080" passes and "[::1]x" does not.
  return host.empty() || host.front() == ':';
}

}  // namespace

std::string status_display(int status) {
  const std::string_view phrase = http::reason_phrase(status);
  return std::to_string(status) + " " +
         std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

Json json_or_null(std::string_view body) {
  Result<Json> parsed = parse_json(body);
  return parsed.ok() ? std::move(parsed).value() : Json(nullptr);
}

Status require_acceptable_issuer(std::string_view issuer) {
  if (is_acceptable_issuer(issuer)) return Status{};
  return Error::coded("identity_issuer_insecure",
                      "The server names an identity center without https");
}

Result<http::Client> identity_client(const store::AppState& state) {
  // Starts from the shared client's settings, or from the defaults when there is none, and changes
  // only the redirect limit.
  http::ClientConfig config = state.http ? state.http->config() : http::ClientConfig{};
  config.max_redirects = 0;
  return http::build_client(std::move(config));
}

}  // namespace tess::identity
