/*
 * Trades the signed-in access token for a gateway session and turns the result, good or bad, into
 * stored state and a poll-shaped reply. auth_session_retry gathers the token, device id, invite
 * and account link, exchange_identity_session makes the HTTP call, and apply_session_outcome
 * writes the result to the vault and the settings. Failures travel as plain text: the exchange
 * builds a string and classify_session_error searches it for known codes, so the wording on both
 * sides has to stay in step.
 */
#include "identity/session_exchange.h"

#include <array>
#include <chrono>

#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "identity/device_id.h"
#include "identity/http_support.h"
#include "identity/identity_config.h"
#include "identity/identity_state.h"
#include "identity/token_refresh.h"
#include "store/app_state.h"
#include "store/db/settings.h"
#include "store/vault.h"

namespace tess::identity {
namespace {

// contains() is asked first because at() throws on a pointer that does not resolve. The result
// points into `value` and lives no longer than it does.
const Json* at_pointer(const Json& value, const char* pointer) {
  const Json::json_pointer ptr(pointer);
  if (!value.contains(ptr)) return nullptr;
  return &value.at(ptr);
}

// A value of another type counts as missing, so a numeric code or a null notice takes the caller's
// default instead of throwing.
std::optional<std::string> text_at(const Json& value, const char* pointer) {
  const Json* found = at_pointer(value, pointer);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

Result<Json> exchange_identity_session(const store::AppState& state,
                                       const std::string& access_token,
                                       const std::string& device_id,
                                       const std::optional<std::string>& invite_token) {
  // Without a gateway the call ends here with that error's own text, "gateway_not_configured:
  // ...", which the classifier files under SESSION_EXCHANGE_FAILED.
  TESS_ASSIGN_OR_RETURN(std::string url, gateway_url(state, "auth/session"));
  if (!state.http) return Error::coded("gateway_request_failed", "no HTTP client");
  Json body = {
      {"deviceId", device_id}, {"deviceName", device_display_name()}, {"platform", "windows"}};
  if (invite_token) {
    // An invite of nothing but white space is left out of the body rather than sent as an empty
    // string.
    if (std::string trimmed(trim_white_space(*invite_token)); !trimmed.empty())
      body["inviteToken"] = trimmed;
  }
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.timeout = std::chrono::seconds{20};
  request.headers = {{"Authorization", "Bearer " + access_token},
                     {"Content-Type", "application/json"}};
  request.body = body.dump();
  Result<http::Response> reply = state.http->send(request);
  // This prefix is what classify_session_error later maps to NETWORK_UNAVAILABLE.
  if (!reply.ok()) return Error::coded("gateway_request_failed", reply.error().message());
  const int status = reply.value().status;
  Json parsed = json_or_null(reply.value().body);
  // A 401 gets a fixed text whatever its body says, so an error code in that body does not reach
  // the classifier.
  if (status == 401) {
    return Error::coded("identity_reauth_required",
                        "The identity token was rejected; sign in again");
  }
  if (status >= 200 && status <= 299) return parsed;
  const std::string message =
      text_at(parsed, "/error/message").value_or("The server rejected the identity session");
  const std::string code = text_at(parsed, "/error/code").value_or("");
  // A 403 reads "gateway_http_403 Forbidden: USER_SUSPENDED: text". The code stands right before
  // the message because the classifier takes what follows the code as the message.
  const std::string head = "gateway_http_" + status_display(status);
  if (!code.empty()) return Error::text(head + ": " + code + ": " + message);
  return Error::text(head + ": " + message);
}

// Codes are tried in table order, not in the order they appear in the text, and before the
// prefixes below. A text that starts with gateway_request_failed but contains USER_SUSPENDED is
// therefore classed as USER_SUSPENDED.
SessionErrorClass classify_session_error(const std::string& failure) {
  static constexpr std::array<std::string_view, 5> kCodes = {
      "EMAIL_NOT_VERIFIED", "MEMBERSHIP_REQUIRED", "MEMBERSHIP_REMOVED", "USER_SUSPENDED",
      "IDENTITY_UNAVAILABLE"};
  for (std::string_view code : kCodes) {
    const size_t at = failure.find(code);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(failure).substr(at + code.size());
    while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    std::string message(trim_white_space(rest));
    // With nothing left after the code, as in "...: USER_SUSPENDED:", the whole failure text
    // serves as the message so that it is not blank.
    return {std::string(code), message.empty() ? failure : message};
  }
  for (std::string_view prefix :
       {"gateway_request_failed", "identity_unreachable", "identity_config_unavailable"}) {
    if (failure.starts_with(prefix)) return {"NETWORK_UNAVAILABLE", failure};
  }
  return {"SESSION_EXCHANGE_FAILED", failure};
}

// Best effort: the result of the write is dropped, so a database failure does not hide the outcome
// being recorded.
void record_session_outcome(const store::AppState& state, const std::string& code,
                            const std::string& message, const std::string& email) {
  const Json record = {{"at", now_iso()}, {"code", code}, {"email", email}, {"message", message}};
  auto db = state.db.lock();
  (void)store::set_setting(*db, "identity_last_error", record.dump());
}

void clear_identity_last_error(const store::AppState& state) {
  auto db = state.db.lock();
  (void)store::set_setting(*db, "identity_last_error", "");
}

void set_identity_service_status(const store::AppState& state, std::string_view status,
                                 const std::optional<std::string>& notice) {
  const std::string_view normal =
      status == "unavailable" || status == "unchecked" ? status : std::string_view("active");
  // One lock spans both writes, so the status and its notice change together for readers that take
  // it. If the status cannot be written the notice is left alone too, and a missing notice
  // overwrites the previous one with a blank.
  auto db = state.db.lock();
  if (!store::set_setting(*db, "identity_service_status", normal).ok()) return;
  (void)store::set_setting(*db, "identity_service_notice", notice.value_or(""));
}

std::pair<std::string, std::optional<std::string>> parse_identity_status_notice(const Json& reply) {
  std::string status = text_at(reply, "/identityStatus").value_or("active");
  // The match is exact, so "Unavailable" with a capital becomes "active".
  if (status != "unavailable" && status != "unchecked") status = "active";
  std::optional<std::string> notice;
  if (std::optional<std::string> text = text_at(reply, "/notice")) {
    if (std::string trimmed(trim_white_space(*text)); !trimmed.empty()) notice = std::move(trimmed);
  }
  return {std::move(status), std::move(notice)};
}

// A failed exchange still gives an ok Result, with status "error" inside. That path leaves the
// invite, the access key and identity_status untouched, so a retry can send the same invite again.
Result<DevicePollResult> apply_session_outcome(const store::AppState& state,
                                               const Result<Json>& exchange,
                                               const std::string& email,
                                               const std::optional<std::string>& account_url) {
  if (!exchange.ok()) {
    const SessionErrorClass failure = classify_session_error(exchange.error().message());
    // Any other code, NETWORK_UNAVAILABLE included, stores "active" and wipes the notice.
    const bool unavailable = failure.code == "IDENTITY_UNAVAILABLE";
    const std::string service = unavailable ? "unavailable" : "active";
    const std::optional<std::string> notice =
        unavailable ? std::optional<std::string>(failure.message) : std::nullopt;
    set_identity_service_status(state, service, notice);
    record_session_outcome(state, failure.code, failure.message, email);
    return DevicePollResult{.status = "error",
                            .code = failure.code,
                            .message = failure.message,
                            .email = email,
                            .identity_status = service,
                            .notice = notice,
                            .account_url = account_url};
  }
  (void)store::vault_delete(state.data_dir, kInviteTokenEntry);
  // The key is optional: without one the stored key stays and the outcome is still "complete". A
  // failed vault write returns before the state is marked authenticated.
  if (std::optional<std::string> key = text_at(exchange.value(), "/accessKey/key");
      key && !key->empty()) {
    TESS_TRY(store::vault_set(state.data_dir, kGatewayAccessKeyEntry, *key));
  }
  clear_identity_last_error(state);
  set_identity_status(state, kStatusAuthenticated);
  auto [service, notice] = parse_identity_status_notice(exchange.value());
  set_identity_service_status(state, service, notice);
  return DevicePollResult{
      .status = "complete", .email = email, .identity_status = service, .notice = notice};
}

Result<DevicePollResult> auth_session_retry(store::AppState& state) {
  Result<IdentityConfig> config = fetch_identity_config(state);
  // The returned status is ignored because the token is read afresh below, after the refresh may
  // have replaced or dropped it. Without a config the stored token is tried as it is.
  if (config.ok()) (void)ensure_fresh_identity_token(state, config.value());
  std::optional<std::string> access_token = read_identity_access_token(state);
  if (!access_token) {
    // A remaining refresh token means the session may still be renewed, so the user is told to
    // retry rather than to sign in.
    if (read_identity_refresh_token(state)) {
      return DevicePollResult{
          .status = "error",
          .code = "NETWORK_UNAVAILABLE",
          .message = "The identity center is unreachable; try again when online"};
    }
    return DevicePollResult{
        .status = "error", .code = "SIGNED_OUT", .message = "Sign in again to continue"};
  }
  const std::string email = decode_jwt_claims(*access_token).value_or(JwtClaims{}).email;
  TESS_ASSIGN_OR_RETURN(std::string device_id, ensure_device_id(state));
  // An unreadable vault entry is treated as no invite, and the exchange goes ahead.
  Result<std::optional<std::string>> invite = store::vault_get(state.data_dir, kInviteTokenEntry);
  const std::optional<std::string> invite_token =
      invite.ok() ? invite.value() : std::optional<std::string>{};
  std::optional<std::string> account_url;
  if (config.ok()) account_url = config.value().identityIssuer + "/account";
  Result<Json> exchange = exchange_identity_session(state, *access_token, device_id, invite_token);
  return apply_session_outcome(state, exchange, email, account_url);
}

}  // namespace tess::identity
