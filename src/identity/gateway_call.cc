/*
 * Carries one call to the gateway from stored token to parsed reply. A caller gets the bearer
 * token and a client, sends, and receives a reply for whatever status arrived; only a request
 * without a response is an error. The caller therefore checks ok() itself and builds the failure
 * text from the same reply.
 */
#include "identity/gateway_call.h"

#include "identity/http_support.h"
#include "identity/identity_state.h"
#include "net/clients.h"
#include "wrap/http/url_redact.h"

namespace tess::identity {

Result<std::string> require_bearer_token(const store::AppState& state) {
  std::optional<std::string> token = service_bearer_token(state);
  // Fails before any request is made, so a signed-out user gets this error and not a 401.
  if (!token) return Error::coded("login_required", "Sign in to your account first");
  return std::move(*token);
}

Result<http::Client> timed_gateway_client(std::chrono::seconds limit) {
  http::ClientConfig config;
  config.default_headers = net::product_headers();
  config.timeout = limit;
  return net::build_default_proxy_client(std::move(config));
}

Result<GatewayReply> gateway_send(const http::Client& client, std::string method, std::string url,
                                  const std::optional<std::string>& bearer,
                                  const std::optional<Json>& json_body) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (bearer) request.headers.push_back({"Authorization", "Bearer " + *bearer});
  if (json_body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json_body->dump();
  }
  Result<http::Response> response = client.send(request);
  if (!response.ok()) {
    // Uses request.url because `url` was moved from above.
    return Error::coded("gateway_request_failed", response.error().message() + " for url (" +
                                                      http::redact_url(request.url) + ")");
  }
  // Parsed for every status, since a refusal carries its message in the body. Text that is not
  // JSON becomes {}, which makes error_message use the fallback.
  Result<Json> parsed = parse_json(response.value().body);
  return GatewayReply{response.value().status,
                      parsed.ok() ? std::move(parsed).value() : Json::object()};
}

std::string error_message(const Json& body, std::string_view fallback) {
  const Json::json_pointer pointer("/error/message");
  if (body.is_object() && body.contains(pointer) && body.at(pointer).is_string()) {
    return body.at(pointer).get<std::string>();
  }
  return std::string(fallback);
}

Error gateway_http_error(const GatewayReply& reply, std::string_view fallback) {
  // A 401 whose body has the message "Join first" gives "gateway_http_401 Unauthorized: Join
  // first".
  return Error::text("gateway_http_" + status_display(reply.status) + ": " +
                     error_message(reply.body, fallback));
}

}  // namespace tess::identity
