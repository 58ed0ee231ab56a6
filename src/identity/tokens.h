// The identity center's token replies and the claims read from an access token. The token
// signature is never checked here: claims only label the local state (subject, e-mail,
// expiry); the gateway verifies the token itself when it is exchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace tess::identity {

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<int64_t> expires_in;
};

struct JwtClaims {
  std::optional<int64_t> exp;
  std::string sub;
  std::string email;
};

// An integer JSON number that fits int64; fractions, exponents and larger values are none.
std::optional<int64_t> json_int64(const Json* value);
// None when `access_token` is missing or not a string.
std::optional<TokenResponse> parse_token_response(const Json& reply);
// None when the payload segment is not unpadded URL-safe base64 of JSON; a payload that is
// JSON but not an object gives empty claims.
std::optional<JwtClaims> decode_jwt_claims(std::string_view token);
// "error: description", or the error alone; "unknown_error" without a string `error`.
std::string oauth_error_text(const Json& reply);

}  // namespace tess::identity
