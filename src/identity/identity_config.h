// Where the identity center is: the gateway's client configuration names its issuer and
// this application's client id. Fetched afresh on every use, never stored, so a change on
// the server takes effect at the next sign-in or refresh.
#pragma once

#include <string>

#include "base/error.h"
#include "store/app_state_fwd.h"

namespace tess::identity {

struct IdentityConfig {
  std::string identityIssuer;  // no trailing "/"; https (or http on loopback)
  std::string identityClientId;
};

// The gateway's "/api/v1/" URL of `path`, or "gateway_not_configured" without a gateway.
Result<std::string> gateway_url(const store::AppState& state, std::string_view path);
Result<IdentityConfig> fetch_identity_config(const store::AppState& state);

}  // namespace tess::identity
