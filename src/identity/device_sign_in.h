// The device-code sign-in (OAuth device authorisation grant with PKCE S256): the start
// asks the identity center for a user code, the polls collect the tokens once the user has
// confirmed, then the identity is exchanged for the device's service session.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "identity/identity_records.h"
#include "store/app_state_fwd.h"

namespace tess::identity {

struct PkcePair {
  std::string verifier;   // 64 lowercase hex digits
  std::string challenge;  // base64url (no padding) of SHA-256 of the verifier
};

PkcePair new_pkce_pair();
// The device code stays in the vault.
Result<DeviceStartResult> auth_device_start(store::AppState& state,
                                            std::optional<std::string> inviteToken);
Result<DevicePollResult> auth_device_poll(store::AppState& state);

}  // namespace tess::identity
