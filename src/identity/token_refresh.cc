/*
 * Keeps the access token usable by trading the refresh token for new ones at the issuer, and
 * records the resulting identity status. identity_refresh_grant makes the call and sorts failures
 * into three kinds, refresh_identity_tokens adds the storing, and the entry points act on the
 * kind: kReauth clears the identity, while the other two keep it and set the offline status.
 * identity_refresh_lock lets one refresh run at a time; the entry points take it, and the two
 * lower functions rely on their caller for that.
 */
#include "identity/token_refresh.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "base/ascii.h"
#include "base/json.h"
#include "identity/http_support.h"
#include "identity/identity_state.h"
#include "platform/shell.h"
#include "store/app_state.h"
#include "wrap/http/url_encoding.h"

namespace tess::identity {
namespace {

constexpr int64_t kRefreshWithin = 60;  // seconds left at which a token is refreshed
constexpr int64_t kLoopWithin = 120;    // seconds left from which the loop starts looking

// Fractions of a second are cut off, so the time left can come out up to a second too long.
int64_t unix_seconds(SystemTime at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// True when an expiry is recorded and more than `within` seconds are left.
bool fresh_beyond(const store::AppState& state, int64_t within, SystemTime now) {
  // A missing expiry counts as not fresh. The comparison is strict: an expiry of 1060 at time 1000
  // leaves 60 seconds, which is not beyond a `within` of 60.
  std::optional<int64_t> expiry = read_identity_expiry(state);
  return expiry && *expiry - unix_seconds(now) > within;
}

// A body that is no object, a missing member and a member of another type all give an empty
// string, so any error reply can be passed in.
std::string text_member(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Call with identity_refresh_lock held, and with `sent` read under it. Returns the status that
// applies afterwards.
std::string run_refresh(store::AppState& state, const IdentityConfig& config,
                        const std::string& sent, const NowFn& now) {
  std::optional<RefreshError> failure = refresh_identity_tokens(state, config, sent, now());
  if (!failure) return std::string(kStatusAuthenticated);
  if (failure->kind == RefreshError::Kind::kReauth) {
    // A device sign-in may have stored new tokens while this grant was on the wire; its
    // refresh token deserves one attempt before the session is declared over.
    std::optional<std::string> current = read_identity_refresh_token(state);
    // The same token would only be refused again, so a second grant needs a different one.
    if (current && *current != sent) {
      failure = refresh_identity_tokens(state, config, *current, now());
      if (!failure) return std::string(kStatusAuthenticated);
    }
  }
  // `failure` now describes the latest attempt. If the second one failed for lack of a network,
  // the newly stored tokens are kept.
  if (failure->kind != RefreshError::Kind::kReauth) {
    set_identity_status(state, kStatusOffline);
    return std::string(kStatusOffline);
  }
  clear_identity(state);
  set_identity_status(state, kStatusReauthRequired);
  return std::string(kStatusReauthRequired);
}

}  // namespace

SystemTime system_now() { return std::chrono::system_clock::now(); }

// True makes the callers erase the tokens, so the test is narrow: the error must be invalid_grant,
// and a description, if there is one, must contain a known phrase. "Token is not active"
// qualifies; an unfamiliar description counts as a failure that may pass.
bool is_reauth_error(std::string_view error, std::string_view description) {
  if (error != "invalid_grant") return false;
  if (description.empty()) return true;
  // The description is lowered before the search, so new phrases in the table must be written in
  // lower case.
  const std::string lower = ascii_lower(description);
  static constexpr std::array<std::string_view, 7> kEnded = {
      "token is not active",
      "session not active",
      "session doesn't have required client",
      "maximum allowed refresh token reuse exceeded",
      "invalid refresh token",
      "refresh token expired",
      "not before",
  };
  return std::any_of(kEnded.begin(), kEnded.end(), [&](std::string_view phrase) {
    return lower.find(phrase) != std::string::npos;
  });
}

// Talks to the issuer only; it stores no tokens and sets no status, which is left to the callers.
GrantOutcome identity_refresh_grant(const store::AppState& state, const IdentityConfig& config,
                                    const std::string& refresh_token) {
  // Checked before anything is sent, because the refresh token travels in the body of this
  // request.
  if (Status secure = require_acceptable_issuer(config.identityIssuer); !secure.ok()) {
    return RefreshError{RefreshError::Kind::kFailed, secure.error().message()};
  }
  Result<http::Client> client = identity_client(state);
  if (!client.ok()) return RefreshError{RefreshError::Kind::kNetwork, {}};
  http::Request request;
  request.method = "POST";
  request.url = config.identityIssuer + "/protocol/openid-connect/token";
  request.timeout = std::chrono::seconds{15};
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = http::form_encode({{"grant_type", "refresh_token"},
                                    {"client_id", config.identityClientId},
                                    {"refresh_token", refresh_token}});
  Result<http::Response> reply = client.value().send(request);
  if (!reply.ok()) return RefreshError{RefreshError::Kind::kNetwork, reply.error().message()};
  const http::Response& response = reply.value();
  if (response.status >= 200 && response.status <= 299) {
    Result<Json> body = parse_json(response.body);
    // A 2xx body that is not JSON says nothing about the session, so it counts as a network
    // failure. Valid JSON without usable tokens is kFailed instead.
    if (!body.ok()) return RefreshError{RefreshError::Kind::kNetwork, body.error().message()};
    std::optional<TokenResponse> tokens = parse_token_response(body.value());
    if (!tokens) {
      return RefreshError{RefreshError::Kind::kFailed,
                          "identity_token_invalid: missing access_token"};
    }
    return std::move(*tokens);
  }
  const Json body = json_or_null(response.body);
  // Only a 400 can end the session. The same invalid_grant under a 401 or 500 becomes kFailed, and
  // the tokens stay.
  if (response.status == 400 &&
      is_reauth_error(text_member(body, "error"), text_member(body, "error_description"))) {
    return RefreshError{RefreshError::Kind::kReauth, {}};
  }
  return RefreshError{RefreshError::Kind::kFailed, oauth_error_text(body)};
}

// Returns nullopt once the new tokens are stored. A storage failure is kFailed and not kReauth, so
// it does not lead callers to clear the identity.
std::optional<RefreshError> refresh_identity_tokens(const store::AppState& state,
                                                    const IdentityConfig& config,
                                                    const std::string& refresh_token,
                                                    SystemTime now) {
  GrantOutcome outcome = identity_refresh_grant(state, config, refresh_token);
  if (auto* failure = std::get_if<RefreshError>(&outcome)) return std::move(*failure);
  Result<JwtClaims> stored = store_identity_tokens(state, std::get<TokenResponse>(outcome), now);
  if (!stored.ok()) {
    return RefreshError{RefreshError::Kind::kFailed,
                        "identity_store_failed: " + stored.error().message()};
  }
  return std::nullopt;
}

std::string ensure_fresh_identity_token(store::AppState& state, const IdentityConfig& config,
                                        const NowFn& now) {
  if (!has_identity_tokens(state)) return std::string(kStatusSignedOut);
  // Answers the common case without waiting for the lock.
  if (fresh_beyond(state, kRefreshWithin, now())) return std::string(kStatusAuthenticated);
  runtime::TimedLock::Permit permit = state.identity_refresh_lock.acquire();
  // Asked again under the lock, because another thread may have finished a refresh while this one
  // waited. Without this check a second grant would follow at once.
  if (fresh_beyond(state, kRefreshWithin, now())) return std::string(kStatusAuthenticated);
  std::optional<std::string> refresh_token = read_identity_refresh_token(state);
  // Some token exists but not the one that could renew it, so only a new sign-in helps. Nothing is
  // cleared here.
  if (!refresh_token) {
    set_identity_status(state, kStatusReauthRequired);
    return std::string(kStatusReauthRequired);
  }
  return run_refresh(state, config, *refresh_token, now);
}

// With 90 seconds left this passes the 120-second gate and fetches the config, yet
// ensure_fresh_identity_token still finds more than 60 left and sends nothing. At 60 or less it
// sends the grant.
void identity_refresh_check(store::AppState& state, const NowFn& now) {
  if (!has_identity_tokens(state)) return;
  if (fresh_beyond(state, kLoopWithin, now())) return;
  Result<IdentityConfig> config = fetch_identity_config(state);
  // Without a config the tokens and the status stay as they are, and a later check can try again.
  if (!config.ok()) return;
  (void)ensure_fresh_identity_token(state, config.value(), now);
}

void identity_refresh_on_focus(platform::Shell& shell) {
  // The shared pointer keeps the state alive for the whole check, network calls included.
  std::shared_ptr<store::AppState> state = shell.state<store::AppState>();
  if (state) identity_refresh_check(*state);
}

// Sends a grant even when the token is still fresh, and reports failures as errors instead of a
// status. Unlike run_refresh, it makes no second attempt after kReauth.
Result<RefreshResult> auth_refresh(store::AppState& state) {
  TESS_ASSIGN_OR_RETURN(IdentityConfig config, fetch_identity_config(state));
  // Taken after the config fetch, so a slow fetch does not hold up other refreshes, and before the
  // token is read, so a token just replaced by another refresh is not sent.
  runtime::TimedLock::Permit permit = state.identity_refresh_lock.acquire();
  std::optional<std::string> refresh_token = read_identity_refresh_token(state);
  if (!refresh_token) return Error::coded("identity_signed_out", "Sign in first");
  GrantOutcome outcome = identity_refresh_grant(state, config, *refresh_token);
  if (auto* failure = std::get_if<RefreshError>(&outcome)) {
    switch (failure->kind) {
      case RefreshError::Kind::kReauth:
        clear_identity(state);
        set_identity_status(state, kStatusReauthRequired);
        return Error::coded("identity_reauth_required", "Your session expired; sign in again");
      case RefreshError::Kind::kNetwork:
        set_identity_status(state, kStatusOffline);
        return Error::coded("identity_offline", "Cannot reach the identity center");
      case RefreshError::Kind::kFailed:
        // The tokens are kept, as for a network failure, but the issuer's own error text is passed
        // on.
        set_identity_status(state, kStatusOffline);
        return Error::coded("identity_refresh_deferred", failure->text);
    }
  }
  TESS_ASSIGN_OR_RETURN(
      JwtClaims claims,
      store_identity_tokens(state, std::get<TokenResponse>(outcome), system_now()));
  // The expiry is read back from the state, so the reply shows what was stored.
  return RefreshResult{.email = claims.email, .expires_at = read_identity_expires_at_text(state)};
}

}  // namespace tess::identity
