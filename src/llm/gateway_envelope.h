// The sealed body of gateway chat requests: the request body as compact JSON, encrypted with
// AES-256-GCM under a key that HKDF-SHA256 derives from the payload secret, posted as
// {"encrypted":{"data","iv","tag","v":1}} with base64url texts. The gateway opens it; this
// system only seals. Stateless: the key is derived anew for every envelope.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tess::llm {

// Must equal the gateway's: the HKDF salt and GCM additional data, and the HKDF context.
inline constexpr std::string_view kEnvelopeLabel = "tsl-gateway-env-v1";
inline constexpr std::string_view kEnvelopeContext = "chat";
inline constexpr int kEnvelopeVersion = 1;

// The envelope of `body`. Errors: "payload_secret_missing: ..." when the secret is empty
// (none stored and no default supplied with the build); "envelope_encrypt_failed: " and the
// cipher's text.
Result<Json> seal_gateway_payload(std::string_view payload_secret, const Json& body);

}  // namespace tess::llm
