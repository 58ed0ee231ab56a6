#include "identity/http_support.h"

#include <cctype>

#include "base/ascii.h"
#include "base/json.h"

namespace tess::identity {
namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

}  // namespace

std::string status_display(int status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

Json json_or_null(std::string_view body) {
  Result<Json> parsed = parse_json(body);
  return parsed.ok() ? std::move(parsed).value() : Json(nullptr);
}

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
    if (name != "127.0.0.1" && name != "localhost") return false;
    host = colon == std::string_view::npos ? std::string_view{} : host.substr(colon);
  }
  return host.empty() || host.front() == ':';
}

Result<http::Client> identity_client(const store::AppState& state) {
  http::ClientConfig config = state.http ? state.http->config() : http::ClientConfig{};
  config.max_redirects = 0;
  return http::build_client(std::move(config));
}

}  // namespace tess::identity
