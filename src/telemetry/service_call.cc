#include "telemetry/service_call.h"

#include <cstdint>

#include "store/db/settings.h"

namespace tess::telemetry {

std::string service_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

std::string consent_text(store::AppState& state, std::string_view key) {
  auto db = state.db.lock();
  return store::get_setting(*db, key, "false");
}

bool consent_given(store::AppState& state, std::string_view key) {
  return consent_text(state, key) == "true";
}

http::Request json_request(std::string method, std::string url, std::string body,
                           const std::optional<std::string>& bearer,
                           const ServiceOptions& options) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  if (bearer) request.headers.push_back({"Authorization", "Bearer " + *bearer});
  request.body = std::move(body);
  request.timeout = options.timeout;
  return request;
}

std::string first_chars(std::string_view utf8, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // A scalar value starts at every byte that is not a continuation byte.
    if ((static_cast<uint8_t>(utf8[i]) & 0xc0) != 0x80) {
      if (seen == count) return std::string(utf8.substr(0, i));
      ++seen;
    }
  }
  return std::string(utf8);
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
                            byte == '~' || (byte == '.' && !only_dots);
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace tess::telemetry
