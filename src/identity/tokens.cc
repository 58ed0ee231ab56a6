/*
 * Turns parsed token replies and raw JWT text into plain structs that own their strings. Optional
 * members of the wrong type are treated as absent; in a token reply only `access_token` is
 * required. `expires_in` and the `exp` claim go through the same integer rule in `json_int64`.
 */
#include "identity/tokens.h"

#include <array>
#include <vector>

#include "base/json.h"
#include "wrap/crypto/base64.h"

namespace tess::identity {
namespace {

// A missing member, a non-string and an empty string all give the same empty result.
std::string string_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::optional<int64_t> json_int64(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // `is_number_integer` is also true for unsigned values, so these are left to the range check
  // below; otherwise 9223372036854775808 would be converted to a negative number.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
  if (value->is_number_unsigned()) {
    const uint64_t u = value->get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

std::optional<TokenResponse> parse_token_response(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto access = reply.find("access_token");
  if (access == reply.end() || !access->is_string()) return std::nullopt;
  TokenResponse tokens;
  tokens.access_token = access->get<std::string>();
  if (auto refresh = reply.find("refresh_token"); refresh != reply.end() && refresh->is_string()) {
    tokens.refresh_token = refresh->get<std::string>();
  }
  if (auto expires = reply.find("expires_in"); expires != reply.end()) {
    tokens.expires_in = json_int64(&*expires);
  }
  return tokens;
}

std::optional<JwtClaims> decode_jwt_claims(std::string_view token) {
  const size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // Without a second dot `find` gives `npos` and `substr` keeps the rest, so two segments suffice:
  // "h.e30.sig" and "h.e30" both yield "e30", which decodes to "{}".
  payload = payload.substr(0, payload.find('.'));
  Result<std::vector<uint8_t>> bytes = crypto::base64url_decode(payload);
  if (!bytes.ok()) return std::nullopt;
  // The view points into `bytes`, which has to outlive the parse.
  Result<Json> parsed =
      parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed.ok()) return std::nullopt;
  const Json& object = parsed.value();
  JwtClaims claims;
  if (!object.is_object()) return claims;
  claims.sub = string_member(object, "sub");
  claims.email = string_member(object, "email");
  if (auto exp = object.find("exp"); exp != object.end()) claims.exp = json_int64(&*exp);
  return claims;
}

std::string oauth_error_text(const Json& reply) {
  std::string error = "unknown_error";
  std::string description;
  if (reply.is_object()) {
    // An empty string still replaces the default, so an `error` of "" with the description "why"
    // gives ": why".
    if (auto e = reply.find("error"); e != reply.end() && e->is_string()) {
      error = e->get<std::string>();
    }
    description = string_member(reply, "error_description");
  }
  if (description.empty()) return error;
  return error + ": " + description;
}

}  // namespace tess::identity
