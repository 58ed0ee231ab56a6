/*
 * Puts name checks in front of the vault: each command returns a refusal before the vault is
 * reached, and otherwise passes the vault's own result through.
 */
#include "store/commands/secret_commands.h"

#include <array>

#include "store/app_state.h"
#include "store/vault.h"

namespace tess::store {
namespace {

constexpr std::array<std::string_view, 6> kIdentitySecrets = {
    "identity_access_token",    "identity_refresh_token", "identity_device_code",
    "identity_device_verifier", "identity_invite_token",  "device_token",
};

Status refuse_identity_secret(std::string_view name) {
  if (!is_identity_secret(name)) return ok_status();
  return Error::coded(
      "secret_reserved",
      std::string(name) + " is kept by the sign-in service and cannot be used here");
}

// Asked by secret_get alone, so the payload secret can still be set and deleted.
Status refuse_reading_back(std::string_view name) {
  if (name != kPayloadSecretEntry) return ok_status();
  return Error::coded("secret_write_only",
                      std::string(name) + " can be replaced or cleared but not read back");
}

}  // namespace

bool is_identity_secret(std::string_view name) {
  // Exact comparison: "Device_token" is not reserved.
  for (std::string_view reserved : kIdentitySecrets) {
    if (name == reserved) return true;
  }
  return false;
}

Result<std::optional<std::string>> secret_get(AppState& state, std::string name) {
  // The name alone decides, so a reserved entry gives the same error whether or not it exists.
  TESS_TRY(refuse_identity_secret(name));
  TESS_TRY(refuse_reading_back(name));
  return vault_get(state.data_dir, name);
}

Status secret_set(AppState& state, std::string name, std::string value) {
  TESS_TRY(refuse_identity_secret(name));
  return vault_set(state.data_dir, name, value);
}

Status secret_delete(AppState& state, std::string name) {
  TESS_TRY(refuse_identity_secret(name));
  return vault_delete(state.data_dir, name);
}

}  // namespace tess::store
