#include "identity/tokens.h"

#include <array>
#include <vector>

#include "base/json.h"

namespace tess::identity {
namespace {

int url_safe_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Strict: no padding, no foreign characters, and the unused low bits of the last
// character must be zero, so every byte string has exactly one accepted encoding.
std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = url_safe_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string string_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::optional<int64_t> json_int64(const Json* value) {
  if (value == nullptr) return std::nullopt;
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
  payload = payload.substr(0, payload.find('.'));
  std::optional<std::string> bytes = base64url_decode(payload);
  if (!bytes) return std::nullopt;
  Result<Json> parsed = parse_json(*bytes);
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
    if (auto e = reply.find("error"); e != reply.end() && e->is_string()) {
      error = e->get<std::string>();
    }
    description = string_member(reply, "error_description");
  }
  if (description.empty()) return error;
  return error + ": " + description;
}

}  // namespace tess::identity
