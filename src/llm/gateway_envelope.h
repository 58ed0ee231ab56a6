// The sealed body of gateway chat requests: the request body as compact JSON, encrypted with
// AES-256-GCM under a key that HKDF-SHA256 derives from the payload secret, posted as
// {"encrypted":{"data","iv","tag","v":1}} with base64url texts. The gateway opens it; this
// system only seals. Stateless: the key is derived anew for every envelope.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tess::store {
struct AppState;
}

namespace tess::llm {

// Must equal the gateway's: the HKDF salt and GCM additional data, and the HKDF context.
inline constexpr std::string_view kEnvelopeLabel = "tsl-gateway-env-v1";
inline constexpr std::string_view kEnvelopeContext = "chat";
inline constexpr int kEnvelopeVersion = 1;

inline constexpr std::string_view kPayloadSecretKey = "payload_secret";

// The "payload_secret" setting exactly as stored; empty when it is missing or unreadable.
// Locks the database itself, so never call it with the database lock held; it reads even
// when the lock carries the failure mark.
std::string payload_secret_setting(const store::AppState& state);

// The default payload secret the build was configured with (empty when none was given).
std::string_view default_payload_secret();

// The stored setting when it holds a non-blank character (used exactly as stored, blanks
// included), else `fallback`.
std::string resolve_payload_secret(std::string_view stored, std::string_view fallback);
inline std::string resolve_payload_secret(std::string_view stored) {
  return resolve_payload_secret(stored, default_payload_secret());
}

// The envelope of `body`. Errors: "envelope_encrypt_failed: " and the cipher's text, also
// when there is no secret to derive the key from (no setting and no built-in default).
Result<Json> seal_gateway_payload(std::string_view payload_secret, const Json& body);

}  // namespace tess::llm
