/*
 * Runs a sign-in in two halves that meet in the vault. The start stores the invitation, asks the
 * issuer for a device code and stores that code with the PKCE verifier. Each poll reads them back
 * and posts them to the token endpoint, so polling needs an earlier start but no values from the
 * caller. Once tokens arrive they are stored, the code and verifier are deleted, and the identity
 * is exchanged for the service session. Pending and failed polls leave the entries for another
 * try; a denied or expired one clears them.
 */
#include "identity/device_sign_in.h"

#include <chrono>
#include <string_view>

#include "base/ids.h"
#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "identity/device_id.h"
#include "identity/http_support.h"
#include "identity/identity_config.h"
#include "identity/identity_state.h"
#include "identity/session_exchange.h"
#include "identity/tokens.h"
#include "store/app_state.h"
#include "store/vault.h"
#include "wrap/crypto/base64.h"
#include "wrap/crypto/crypto.h"
#include "wrap/http/url_encoding.h"

namespace tess::identity {
namespace {

// Points into `object`, so the result is valid only while that JSON lives unchanged. Null covers
// both a non-object and an absent name, which lets callers pass the JSON null of an unreadable
// body.
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, const char* name) {
  const Json* found = member(object, name);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Result<http::Response> post_form(const store::AppState& state, std::string url,
                                 const std::vector<std::pair<std::string, std::string>>& fields) {
  TESS_ASSIGN_OR_RETURN(http::Client client, identity_client(state));
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.timeout = std::chrono::seconds{15};
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = http::form_encode(fields);
  Result<http::Response> reply = client.send(request);
  // Only a request without a reply becomes this error; a 4xx or 5xx reply is returned, because
  // callers read the OAuth error from its body.
  if (!reply.ok()) return Error::coded("identity_unreachable", reply.error().message());
  return reply;
}

// Results are ignored so that a failed delete does not hide the denied or expired status the poll
// is about to return.
void drop_pending_flow(const store::AppState& state) {
  for (std::string_view entry : {kDeviceCodeEntry, kDeviceVerifierEntry, kInviteTokenEntry}) {
    (void)store::vault_delete(state.data_dir, entry);
  }
}

}  // namespace

PkcePair new_pkce_pair() {
  PkcePair pair;
  // Two ids of 32 hex digits give 64 characters, within the 43 to 128 that PKCE allows.
  pair.verifier = random_uuid_simple() + random_uuid_simple();
  // Hashes the verifier's text, not the bytes its hex digits stand for. The 32-byte digest encodes
  // to 43 characters.
  const crypto::Sha256Digest digest = crypto::sha256(pair.verifier);
  pair.challenge = crypto::base64url_encode(digest);
  return pair;
}

Result<DeviceStartResult> auth_device_start(store::AppState& state,
                                            std::optional<std::string> inviteToken) {
  const std::string invite(trim_white_space(inviteToken.value_or("")));
  // A start without an invitation removes the one from an earlier start, which the poll would
  // otherwise send.
  if (invite.empty()) {
    (void)store::vault_delete(state.data_dir, kInviteTokenEntry);
  } else {
    // Characters are counted, not bytes: 200 two-byte letters are 400 bytes and still pass.
    const size_t count = count_chars(invite);
    if (count < 20 || count > 200) {
      return Error::coded("invite_invalid_format", "The invitation code must be 20-200 characters");
    }
    // Stored before any request, so the invitation stays in the vault even if the rest of the
    // start fails.
    TESS_TRY(store::vault_set(state.data_dir, kInviteTokenEntry, invite));
  }
  TESS_ASSIGN_OR_RETURN(IdentityConfig config, fetch_identity_config(state));
  const PkcePair pkce = new_pkce_pair();
  TESS_ASSIGN_OR_RETURN(
      http::Response response,
      post_form(state, config.identityIssuer + "/protocol/openid-connect/auth/device",
                {{"client_id", config.identityClientId},
                 {"scope", "openid email profile"},
                 {"code_challenge", pkce.challenge},
                 {"code_challenge_method", "S256"}}));
  // Parsed before the status is judged, since the error text also comes from the body.
  const Json body = json_or_null(response.body);
  if (response.status < 200 || response.status > 299) {
    return Error::coded("identity_device_start_failed", oauth_error_text(body));
  }
  std::optional<std::string> device_code = string_member(body, "device_code");
  if (!device_code) return Error::coded("identity_device_start_failed", "missing device_code");
  std::optional<std::string> user_code = string_member(body, "user_code");
  if (!user_code) return Error::coded("identity_device_start_failed", "missing user_code");
  const std::string uri = string_member(body, "verification_uri").value_or(config.identityIssuer);
  const std::string uri_complete =
      string_member(body, "verification_uri_complete").value_or(uri + "?user_code=" + *user_code);
  // Written only after the reply has proved complete, so a refused start leaves the entries of an
  // earlier one in place.
  TESS_TRY(store::vault_set(state.data_dir, kDeviceCodeEntry, *device_code));
  TESS_TRY(store::vault_set(state.data_dir, kDeviceVerifierEntry, pkce.verifier));
  // At least 5 seconds: a missing interval or 2 becomes 5, while 10 stays 10. Failing to save it
  // does not fail the start.
  const int64_t interval = std::max<int64_t>(json_int64(member(body, "interval")).value_or(5), 5);
  (void)save_device_interval(state.db.lock(), interval);
  const int64_t expires_in = json_int64(member(body, "expires_in")).value_or(600);
  return DeviceStartResult{.user_code = *user_code,
                           .verification_uri = uri,
                           .verification_uri_complete = uri_complete,
                           .expires_in = expires_in,
                           .interval = interval,
                           .issuer = config.identityIssuer};
}

Result<DevicePollResult> auth_device_poll(store::AppState& state) {
  TESS_ASSIGN_OR_RETURN(IdentityConfig config, fetch_identity_config(state));
  // A vault error reads as an absent entry, so for the code or verifier it ends in
  // "identity_no_pending_flow" below.
  const auto read = [&](std::string_view name) -> std::optional<std::string> {
    Result<std::optional<std::string>> got = store::vault_get(state.data_dir, name);
    return got.ok() ? got.value() : std::nullopt;
  };
  std::optional<std::string> device_code = read(kDeviceCodeEntry);
  std::optional<std::string> verifier = device_code ? read(kDeviceVerifierEntry) : std::nullopt;
  if (!device_code || !verifier) {
    return Error::coded("identity_no_pending_flow", "Start sign-in again");
  }
  const std::optional<std::string> invite = read(kInviteTokenEntry);
  TESS_ASSIGN_OR_RETURN(http::Response response,
                        post_form(state, config.identityIssuer + "/protocol/openid-connect/token",
                                  {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                   {"device_code", *device_code},
                                   {"client_id", config.identityClientId},
                                   {"code_verifier", *verifier}}));
  const Json body = json_or_null(response.body);
  if (response.status < 200 || response.status > 299) {
    const std::string error = string_member(body, "error").value_or("");
    // Pending and slow_down are normal results, not errors, and keep the entries so the next poll
    // can send the same code.
    if (error == "authorization_pending") return DevicePollResult::of("pending");
    if (error == "slow_down") return DevicePollResult::of("slow_down");
    if (error == "access_denied" || error == "expired_token") {
      drop_pending_flow(state);
      return DevicePollResult::of(error == "access_denied" ? "denied" : "expired");
    }
    // Other errors, including a body that is not JSON, also leave the flow in the vault.
    return Error::coded("identity_device_poll_failed", oauth_error_text(body));
  }
  std::optional<TokenResponse> tokens = parse_token_response(body);
  if (!tokens) return Error::coded("identity_token_invalid", "missing access_token");
  // Tokens are stored before the code and verifier are deleted, so a failure here keeps both.
  // After the deletes a later failure needs a new start, though the identity tokens remain.
  TESS_ASSIGN_OR_RETURN(JwtClaims claims,
                        store_identity_tokens(state, *tokens, std::chrono::system_clock::now()));
  (void)store::vault_delete(state.data_dir, kDeviceCodeEntry);
  (void)store::vault_delete(state.data_dir, kDeviceVerifierEntry);
  TESS_ASSIGN_OR_RETURN(std::string device_id, ensure_device_id(state));
  TESS_ASSIGN_OR_RETURN(std::string access_token,
                        require_identity_token(read_identity_access_token(state)));
  // Kept as a Result rather than unwrapped, so that apply_session_outcome also receives a failed
  // exchange and can report it as a poll result.
  Result<Json> exchange = exchange_identity_session(state, access_token, device_id, invite);
  return apply_session_outcome(state, exchange, claims.email, config.identityIssuer + "/account");
}

}  // namespace tess::identity
