// The gateway account commands: e-mail and password sign-in and registration (each leaves
// this device's access key in the vault), account deletion and sign-out, the profile and
// e-mail requests, and the access-key list, rotation and revocation.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json_fwd.h"
#include "identity/identity_records.h"
#include "store/app_state_fwd.h"

namespace tess::identity {

// `GatewayAccountResult`: {accessKey, email, prefix}.
Result<GatewayAccountResult> gateway_login(store::AppState& state, std::string email,
                                           std::string password);
Result<GatewayAccountResult> gateway_register(store::AppState& state, std::string email,
                                              std::string password);
Status account_delete(store::AppState& state, std::string password);
// Forgets the access key and the identity sign-in on this device; nothing is sent.
Status account_sign_out(store::AppState& state);

Result<Json> account_profile(store::AppState& state);
Result<Json> account_resend_verification(store::AppState& state);
Result<Json> account_forgot_password(store::AppState& state, std::string email);

Result<Json> access_keys_list(store::AppState& state);
Result<Json> access_key_rotate(store::AppState& state, std::string keyId);
Result<Json> access_key_revoke(store::AppState& state, std::string keyId);

}  // namespace tess::identity
