// The common steps of every account call to the gateway service: the base URL check, the
// bearer token, one request, the body read as JSON ({} when it is not) before the status
// is judged, and the "gateway_http_<status> <reason>: <message>" failure text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "store/app_state_fwd.h"
#include "wrap/http/http.h"

namespace tess::identity {

struct GatewayReply {
  int status = 0;
  Json body;  // {} when the body is not JSON
  bool ok() const { return status >= 200 && status <= 299; }
};

// The "login_required" error when no access key is stored.
Result<std::string> require_bearer_token(const store::AppState& state);
// A client with the product header and a total limit per request, for one command.
Result<http::Client> timed_gateway_client(std::chrono::seconds limit);
// Sends one request; "gateway_request_failed: <client's text> for url (<url>)" when no status
// arrives, the URL without its credentials. `bearer` is sent as "Authorization: Bearer ...";
// `json_body` as application/json when present.
Result<GatewayReply> gateway_send(const http::Client& client, std::string method, std::string url,
                                  const std::optional<std::string>& bearer,
                                  const std::optional<Json>& json_body);
// The text at "/error/message" when it is a JSON text, else `fallback`.
std::string error_message(const Json& body, std::string_view fallback);
// "gateway_http_<status> <reason>: <message>".
Error gateway_http_error(const GatewayReply& reply, std::string_view fallback);

}  // namespace tess::identity
