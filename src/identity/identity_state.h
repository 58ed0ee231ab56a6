// The signed-in identity kept on this device: tokens in the secrets vault, their subject,
// e-mail, expiry and status in the settings table. Every flow of the identity area reads
// and writes that state through these functions, so the order of writes is in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "identity/tokens.h"
#include "runtime/poison_mutex.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::identity {

inline constexpr std::string_view kAccessTokenEntry = "identity_access_token";
inline constexpr std::string_view kRefreshTokenEntry = "identity_refresh_token";
inline constexpr std::string_view kDeviceCodeEntry = "identity_device_code";
inline constexpr std::string_view kDeviceVerifierEntry = "identity_device_verifier";
inline constexpr std::string_view kInviteTokenEntry = "identity_invite_token";
inline constexpr std::string_view kGatewayAccessKeyEntry = "gateway_access_key";

inline constexpr std::string_view kStatusSignedOut = "signed-out";
inline constexpr std::string_view kStatusAuthenticated = "authenticated";
inline constexpr std::string_view kStatusReauthRequired = "reauth-required";
inline constexpr std::string_view kStatusOffline = "offline";

// Stores the tokens and the claims' subject, e-mail and expiry; fails only when a vault
// write fails (with the vault's text). `now` is when the reply arrived.
Result<JwtClaims> store_identity_tokens(const store::AppState& state, const TokenResponse& tokens,
                                        SystemTime now);
std::optional<int64_t> read_identity_expiry(const store::AppState& state);
std::string read_identity_expires_at_text(const store::AppState& state);
void set_identity_status(const store::AppState& state, std::string_view status);
bool has_identity_tokens(const store::AppState& state);
std::optional<std::string> read_identity_access_token(const store::AppState& state);
std::optional<std::string> read_identity_refresh_token(const store::AppState& state);
Result<std::string> require_identity_token(std::optional<std::string> access_token);
// Removes the sign-in tokens (not the invite token nor the gateway access key) and empties
// the identity settings; nothing fails.
void clear_identity(const store::AppState& state);
// The credential of every account call to the service.
std::optional<std::string> service_bearer_token(const store::AppState& state);
// Stores the device sign-in's poll interval; the caller holds the store lock.
Status save_device_interval(runtime::PoisonMutex<sqlite::Connection>::Guard guard, int64_t seconds);

}  // namespace tess::identity
