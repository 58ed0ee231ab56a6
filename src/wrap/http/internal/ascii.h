// The token rule of the HTTP wire: header names and methods are ASCII tokens, compared
// without regard to case with tess::ascii_iequals (base/ascii.h).
#pragma once

#include <algorithm>
#include <string_view>

#include "base/ascii.h"

namespace tess::http::internal {

// An RFC 9110 token: the form of header names and request methods.
inline bool is_token(std::string_view text) {
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSpecials.find(c) != std::string_view::npos;
  });
}

}  // namespace tess::http::internal
