/*
 * Keeps the sign-in split over two stores: secrets as vault entries, and subject, e-mail, expiry
 * and status as settings rows. A token reply passes through claim decoding and the choice of
 * expiry, then goes to the vault, then to the settings, and last to the status. Vault readers turn
 * a read error into an absent value. Functions that touch settings take the state.db lock
 * themselves, except save_device_interval, which is handed the guard.
 */
#include "identity/identity_state.h"

#include <chrono>

#include "identity/instant.h"
#include "store/app_state.h"
#include "store/db/settings.h"
#include "store/vault.h"

namespace tess::identity {
namespace {

// A failed read and a missing entry look the same to callers, so has_identity_tokens answers false
// when the vault can't be read.
std::optional<std::string> vault_value(const store::AppState& state, std::string_view name) {
  Result<std::optional<std::string>> got = store::vault_get(state.data_dir, name);
  if (!got.ok()) return std::nullopt;
  return std::move(got).value();
}

// Whole seconds from an exp claim, when a four-digit year can show it.
std::optional<std::string> exp_text(int64_t exp) {
  constexpr int64_t kMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z
  constexpr int64_t kMinSeconds = -62167219200;  // 0000-01-01T00:00:00Z
  if (exp < kMinSeconds || exp > kMaxSeconds) return std::nullopt;
  return format_utc_rfc3339(SystemTime{std::chrono::seconds{exp}});
}

// The reply's expires_in wins over the token's exp claim, and one hour from now is the last
// resort. An expires_in of 0 is a value, not an absence, and gives now itself.
std::string expiry_text(const TokenResponse& tokens, const JwtClaims& claims, SystemTime now) {
  using std::chrono::seconds;
  const auto in_hour = [&] { return format_utc_rfc3339(now + seconds{3600}).value_or(""); };
  if (tokens.expires_in) {
    // The clock counts nanoseconds and overflows about 292 years out; a lead that large
    // falls back like an unusable exp claim does.
    constexpr int64_t kMaxLead = int64_t{200} * 366 * 86400;
    // The bound is 6324480000 seconds, about 200 years either way.
    if (*tokens.expires_in > kMaxLead || *tokens.expires_in < -kMaxLead) return in_hour();
    std::optional<std::string> text = format_utc_rfc3339(now + seconds{*tokens.expires_in});
    return text ? *text : in_hour();
  }
  if (claims.exp) {
    if (std::optional<std::string> text = exp_text(*claims.exp)) return *text;
  }
  return in_hour();
}

}  // namespace

Result<JwtClaims> store_identity_tokens(const store::AppState& state, const TokenResponse& tokens,
                                        SystemTime now) {
  const JwtClaims claims = decode_jwt_claims(tokens.access_token).value_or(JwtClaims{});
  const std::string expires_at = expiry_text(tokens, claims, now);
  // Without a new refresh token the stored one stays. A failure here returns before the access
  // token or any setting changes.
  if (tokens.refresh_token) {
    TESS_TRY(store::vault_set(state.data_dir, kRefreshTokenEntry, *tokens.refresh_token));
  }
  TESS_TRY(store::vault_set(state.data_dir, kAccessTokenEntry, tokens.access_token));
  // A token that can't be decoded has an empty subject, so the earlier subject, e-mail and expiry
  // all stay. Failed settings writes are dropped and don't fail the sign-in.
  if (!claims.sub.empty()) {
    auto db = state.db.lock();
    if (!db.poisoned()) {
      (void)(store::set_setting(*db, "identity_sub", claims.sub).ok() &&
             store::set_setting(*db, "identity_email", claims.email).ok() &&
             store::set_setting(*db, "identity_expires_at", expires_at).ok());
    }
  }
  // Runs after the block above has released the lock, because this call takes it again.
  set_identity_status(state, kStatusAuthenticated);
  return claims;
}

std::optional<int64_t> read_identity_expiry(const store::AppState& state) {
  std::string text;
  {
    auto db = state.db.lock();
    if (db.poisoned()) return std::nullopt;
    text = store::get_setting(*db, "identity_expires_at", "");
  }
  // Empty or malformed text gives none, just as a broken lock does.
  return parse_rfc3339_seconds(text);
}

// Returns the text as stored, even when it doesn't parse or the lock is marked broken.
std::string read_identity_expires_at_text(const store::AppState& state) {
  auto db = state.db.lock();
  return store::get_setting(*db, "identity_expires_at", "");
}

void set_identity_status(const store::AppState& state, std::string_view status) {
  auto db = state.db.lock();
  if (db.poisoned()) return;
  (void)store::set_setting(*db, "identity_status", status);
}

bool has_identity_tokens(const store::AppState& state) {
  return vault_value(state, kAccessTokenEntry).has_value() ||
         vault_value(state, kRefreshTokenEntry).has_value();
}

std::optional<std::string> read_identity_access_token(const store::AppState& state) {
  return vault_value(state, kAccessTokenEntry);
}

std::optional<std::string> read_identity_refresh_token(const store::AppState& state) {
  return vault_value(state, kRefreshTokenEntry);
}

Result<std::string> require_identity_token(std::optional<std::string> access_token) {
  // Only absence is an error; an empty token passes.
  if (!access_token) return Error::coded("identity_token_missing", "Sign in again");
  return std::move(*access_token);
}

void clear_identity(const store::AppState& state) {
  for (std::string_view entry :
       {kAccessTokenEntry, kRefreshTokenEntry, kDeviceCodeEntry, kDeviceVerifierEntry}) {
    (void)store::vault_delete(state.data_dir, entry);
  }
  auto db = state.db.lock();
  if (db.poisoned()) return;
  for (const char* key :
       {"identity_expires_at", "identity_sub", "identity_email", "identity_last_error"}) {
    // The first failed write ends the function, so the signed-out status is written only once all
    // four keys are blank.
    if (!store::set_setting(*db, key, "").ok()) return;
  }
  (void)store::set_setting(*db, "identity_status", kStatusSignedOut);
}

std::optional<std::string> service_bearer_token(const store::AppState& state) {
  return vault_value(state, kGatewayAccessKeyEntry);
}

// Taking the guard by value ends the caller's hold on the lock with this call. A broken lock
// stores nothing yet reports success.
Status save_device_interval(runtime::PoisonMutex<sqlite::Connection>::Guard guard,
                            int64_t seconds) {
  if (guard.poisoned()) return Status{};
  return store::set_setting(*guard, "identity_device_interval", std::to_string(seconds));
}

}  // namespace tess::identity
