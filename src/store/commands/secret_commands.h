// The secret commands of the interface: read, store and delete one vault entry by name,
// for the secrets the interface itself keeps (the chat and embedding API keys, the gateway
// access key, the gateway payload secret). The sign-in service's tokens and codes are kept by the
// identity area alone and are neither readable nor writable here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/app_state_fwd.h"

namespace tess::store {

// True for "identity_access_token", "identity_refresh_token", "identity_device_code",
// "identity_device_verifier", "identity_invite_token" and "device_token".
bool is_identity_secret(std::string_view name);

// The entry's value, or nothing (null) when it does not exist. Errors: the vault's texts
// unchanged; "secret_reserved: ..." for an identity entry; "secret_write_only: ..." for the
// gateway payload secret, which can be set and deleted here but never read back.
Result<std::optional<std::string>> secret_get(AppState& state, std::string name);
Status secret_set(AppState& state, std::string name, std::string value);
Status secret_delete(AppState& state, std::string name);

}  // namespace tess::store
