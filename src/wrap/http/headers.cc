#include <algorithm>

#include "wrap/http/http.h"
#include "wrap/http/internal/ascii.h"

namespace tess::http {

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

Status check_header(const Header& header) {
  if (!internal::is_token(header.name)) {
    return Error::coded("http_header_invalid", "a header name is not a valid token");
  }
  // Tab is the one control character a field value may hold; CR or LF would let the value
  // start a header or a request of its own.
  const bool bad_value = std::any_of(header.value.begin(), header.value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
  if (bad_value) {
    return Error::coded("http_header_invalid", "the value of header " + header.name +
                                                   " holds a line break or control character");
  }
  return ok_status();
}

}  // namespace tess::http
