/*
 * Implements the account and access key commands as calls to the gateway. Login, registration and
 * key rotation write the access key they receive to the vault; the calls made on behalf of a
 * signed-in user send a bearer token obtained from the application state. Each command resolves
 * its URL, and its token or device id where it needs one, before anything is sent, so a failure
 * there ends it without a request. Failed replies become errors, with a fallback text for each
 * operation.
 */
#include "identity/account_commands.h"

#include <chrono>

#include "base/unicode_space.h"
#include "identity/device_id.h"
#include "identity/gateway_call.h"
#include "identity/identity_config.h"
#include "identity/identity_state.h"
#include "net/clients.h"
#include "store/app_state.h"
#include "store/vault.h"
#include "wrap/http/url_encoding.h"

namespace tess::identity {
namespace {

using std::chrono::seconds;

// The pointer is a JSON pointer, so "/user/email" reaches into a nested object. A missing value, a
// null or a number all give an empty string, which lets callers test for one case. The contains
// check has to come before at, which throws on a missing path.
std::string text_or_empty(const Json& body, const char* pointer) {
  const Json::json_pointer ptr(pointer);
  if (!body.is_object() || !body.contains(ptr) || !body.at(ptr).is_string()) return {};
  return body.at(ptr).get<std::string>();
}

// Common end of login and registration. The result is returned only once the key is in the vault;
// if that write fails, the caller gets the error instead of a key that was not saved.
Result<GatewayAccountResult> store_key_result(const store::AppState& state, const std::string& key,
                                              std::string email, std::string prefix) {
  // Checked before the write, so a reply without a key cannot replace an entry already stored.
  if (key.empty()) {
    return Error::coded("gateway_no_key", "The server did not return an access key");
  }
  TESS_TRY(store::vault_set(state.data_dir, kGatewayAccessKeyEntry, key));
  return GatewayAccountResult{
      .email = std::move(email), .access_key = key, .prefix = std::move(prefix)};
}

// Steps shared by the calls that carry the access key: base URL, token, plain client.
Result<Json> bearer_call(store::AppState& state, const char* method, const std::string& path,
                         std::string_view fallback) {
  TESS_ASSIGN_OR_RETURN(std::string url, gateway_url(state, path));
  TESS_ASSIGN_OR_RETURN(std::string token, require_bearer_token(state));
  const http::Client client = net::build_plain_client();
  TESS_ASSIGN_OR_RETURN(GatewayReply reply,
                        gateway_send(client, method, std::move(url), token, std::nullopt));
  if (!reply.ok()) return gateway_http_error(reply, fallback);
  // A member of a local is not moved implicitly on return, so the move avoids copying the body.
  return std::move(reply.body);
}

}  // namespace

// Takes two requests: the password buys a session token, and that token buys the access key for
// this device. The session token is used just for the second request and is not stored.
Result<GatewayAccountResult> gateway_login(store::AppState& state, std::string email,
                                           std::string password) {
  TESS_ASSIGN_OR_RETURN(std::string login_url, gateway_url(state, "auth/login"));
  // Resolved before the first request, so a URL that cannot be formed is reported before the
  // password is sent.
  TESS_ASSIGN_OR_RETURN(std::string keys_url, gateway_url(state, "auth/keys"));
  TESS_ASSIGN_OR_RETURN(std::string device_id, ensure_device_id(state));
  TESS_ASSIGN_OR_RETURN(http::Client client, timed_gateway_client(seconds{15}));
  // The email is trimmed, but the password goes out as typed, since spaces may be part of it.
  TESS_ASSIGN_OR_RETURN(
      GatewayReply login,
      gateway_send(client, "POST", std::move(login_url), std::nullopt,
                   Json{{"email", std::string(trim_white_space(email))}, {"password", password}}));
  if (!login.ok()) return gateway_http_error(login, "Login failed");
  const std::string session = text_or_empty(login.body, "/sessionToken");
  if (session.empty()) {
    return Error::coded("gateway_no_session", "The server did not return a session token");
  }
  TESS_ASSIGN_OR_RETURN(
      GatewayReply issued,
      gateway_send(client, "POST", std::move(keys_url), session,
                   Json{{"deviceId", device_id}, {"label", "tessaloom-desktop"}}));
  if (!issued.ok()) return gateway_http_error(issued, "Failed to issue an access key");
  // The result combines both replies: the email comes from the login, the key and its prefix from
  // the second request.
  return store_key_result(state, text_or_empty(issued.body, "/key"),
                          text_or_empty(login.body, "/user/email"),
                          text_or_empty(issued.body, "/prefix"));
}

// Needs one request where login needs two, because the reply already carries the key, nested under
// accessKey. The device id is therefore sent along with the credentials.
Result<GatewayAccountResult> gateway_register(store::AppState& state, std::string email,
                                              std::string password) {
  TESS_ASSIGN_OR_RETURN(std::string url, gateway_url(state, "auth/register"));
  TESS_ASSIGN_OR_RETURN(std::string device_id, ensure_device_id(state));
  TESS_ASSIGN_OR_RETURN(http::Client client, timed_gateway_client(seconds{15}));
  TESS_ASSIGN_OR_RETURN(GatewayReply reply,
                        gateway_send(client, "POST", std::move(url), std::nullopt,
                                     Json{{"email", std::string(trim_white_space(email))},
                                          {"password", password},
                                          {"deviceId", device_id},
                                          {"platform", "windows"}}));
  if (!reply.ok()) return gateway_http_error(reply, "Registration failed");
  return store_key_result(state, text_or_empty(reply.body, "/accessKey/key"),
                          text_or_empty(reply.body, "/user/email"),
                          text_or_empty(reply.body, "/accessKey/prefix"));
}

// Asks for the current password in addition to the bearer token, so being signed in is not enough
// to delete the account.
Status account_delete(store::AppState& state, std::string password) {
  TESS_ASSIGN_OR_RETURN(std::string url, gateway_url(state, "auth/account/delete"));
  TESS_ASSIGN_OR_RETURN(std::string token, require_bearer_token(state));
  TESS_ASSIGN_OR_RETURN(http::Client client, timed_gateway_client(seconds{20}));
  TESS_ASSIGN_OR_RETURN(GatewayReply reply, gateway_send(client, "POST", std::move(url), token,
                                                         Json{{"currentPassword", password}}));
  if (!reply.ok()) {
    // Uses its own error code instead of gateway_http_error, so callers can tell this failure
    // apart; the fixed text is the fallback for the reply's message.
    return Error::coded("account_delete_failed",
                        error_message(reply.body, "Failed to delete the account"));
  }
  (void)store::vault_delete(state.data_dir, kGatewayAccessKeyEntry);
  return Status{};
}

Status account_sign_out(store::AppState& state) {
  // Comes first on purpose: if the entry cannot be removed, the function returns here and the
  // identity in memory stays, so the two do not drift apart.
  TESS_TRY(store::vault_delete(state.data_dir, kGatewayAccessKeyEntry));
  clear_identity(state);
  return Status{};
}

Result<Json> account_profile(store::AppState& state) {
  TESS_ASSIGN_OR_RETURN(Json body,
                        bearer_call(state, "GET", "auth/me", "Failed to read the account profile"));
  // For a body that is no object, end() is just a placeholder; the next condition tests the body's
  // type first and never looks at it.
  auto user = body.is_object() ? body.find("user") : body.end();
  // Guarantees callers a "user" object in the returned body. A successful reply such as {"user":
  // null} is reported as an invalid profile.
  if (!body.is_object() || user == body.end() || !user->is_object()) {
    return Error::coded("account_profile_invalid", "gateway returned an empty account profile");
  }
  return body;
}

Result<Json> account_resend_verification(store::AppState& state) {
  return bearer_call(state, "POST", "auth/email/resend", "Failed to send the verification email");
}

// Sends no token, as a user who forgot the password may not be signed in.
Result<Json> account_forgot_password(store::AppState& state, std::string email) {
  TESS_ASSIGN_OR_RETURN(std::string url, gateway_url(state, "auth/password/forgot"));
  TESS_ASSIGN_OR_RETURN(http::Client client, timed_gateway_client(seconds{15}));
  TESS_ASSIGN_OR_RETURN(GatewayReply reply,
                        gateway_send(client, "POST", std::move(url), std::nullopt,
                                     Json{{"email", std::string(trim_white_space(email))}}));
  if (!reply.ok()) return gateway_http_error(reply, "Failed to send the reset email");
  return std::move(reply.body);
}

Result<Json> access_keys_list(store::AppState& state) {
  return bearer_call(state, "GET", "auth/keys", "Failed to read the access key list");
}

// The id is encoded as one path segment, so a "/" in it cannot change which path is called.
Result<Json> access_key_rotate(store::AppState& state, std::string keyId) {
  TESS_ASSIGN_OR_RETURN(
      Json body,
      bearer_call(state, "POST", "auth/keys/" + http::encode_path_segment(keyId) + "/rotate",
                  "Failed to rotate the key"));
  const std::string key = text_or_empty(body, "/key");
  // Without a new key the vault keeps its present entry and the caller gets an error.
  if (key.empty()) {
    return Error::coded("gateway_no_key", "The server did not return a new access key");
  }
  // The new key replaces the stored one before the body is returned, so success means that later
  // calls can find it in the vault.
  TESS_TRY(store::vault_set(state.data_dir, kGatewayAccessKeyEntry, key));
  return body;
}

// Encodes the id as the rotation does and hands back the gateway's reply; the vault is not changed
// here.
Result<Json> access_key_revoke(store::AppState& state, std::string keyId) {
  return bearer_call(state, "DELETE", "auth/keys/" + http::encode_path_segment(keyId),
                     "Failed to revoke the key");
}

}  // namespace tess::identity
