/*
 * Asks the service and sign-in pages for answers over short-lived HTTP clients, each with its own
 * time limit. The ping and the page probe need only a status and share head_status, while the
 * configuration request reads the whole body and refreshes the cached copy. Network failures
 * become plain results: offline, the cached document, or false.
 */
#include "identity/service_status.h"

#include <chrono>
#include <string_view>

#include "base/ascii.h"
#include "base/json.h"
#include "base/unicode_space.h"
#include "identity/identity_config.h"
#include "net/clients.h"
#include "store/app_state.h"

namespace tess::identity {
namespace {

using std::chrono::steady_clock;

Result<http::Client> product_client(std::chrono::seconds limit) {
  http::ClientConfig config;
  config.default_headers = net::product_headers();
  config.timeout = limit;
  return net::build_default_proxy_client(std::move(config));
}

// Sends GET and stops once the head is in: only the status matters, the body is never read.
std::optional<int> head_status(const http::Client& client, std::string url) {
  http::Request request;
  request.url = std::move(url);
  http::StreamHandlers handlers;
  // Returning false ends the stream; the result still carries the head read below.
  handlers.on_head = [](const http::ResponseHead&) { return false; };
  Result<http::StreamResult> result = client.stream(request, handlers);
  if (!result.ok() || result.value().head.status == 0) return std::nullopt;
  return result.value().head.status;
}

}  // namespace

PingResult system_ping(store::AppState& state) {
  Result<std::string> url = gateway_url(state, "system/ping");
  // With no gateway nothing can be unreachable, so the application counts as online and no request
  // is sent.
  if (!url.ok()) {
    state.online.store(true);
    return PingResult{.online = true, .gateway = false, .latency_ms = 0};
  }
  // A steady clock keeps wall-clock changes out of the latency, which also covers building the
  // client.
  const steady_clock::time_point start = steady_clock::now();
  // Stays false when the client can't be built.
  bool reachable = false;
  if (Result<http::Client> client = product_client(std::chrono::seconds{5}); client.ok()) {
    std::optional<int> status = head_status(client.value(), std::move(url).value());
    reachable = status && *status >= 200 && *status <= 299;
  }
  state.online.store(reachable);
  const auto latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start).count();
  return PingResult{.online = reachable, .gateway = true, .latency_ms = latency};
}

Json client_config(store::AppState& state) {
  // The fallback is prepared first, since each failure below returns it. A cached text that
  // doesn't parse becomes {}.
  Result<Json> cached = parse_json(store::client_config_setting(state));
  Json fallback = cached.ok() ? std::move(cached).value() : Json::object();
  Result<std::string> url = gateway_url(state, "system/client-config");
  if (!url.ok()) return fallback;
  Result<http::Client> client = product_client(std::chrono::seconds{10});
  if (!client.ok()) return fallback;
  http::Request request;
  request.url = std::move(url).value();
  Result<http::Response> reply = client.value().send(request);
  if (!reply.ok() || reply.value().status < 200 || reply.value().status > 299) return fallback;
  Result<Json> parsed = parse_json(reply.value().body);
  // The cache is written only after this check, so a bad body can't replace a good copy. A failed
  // cache write is ignored and the fresh document is still returned.
  if (!parsed.ok()) return fallback;
  (void)store::store_client_config(state, parsed.value().dump());
  return std::move(parsed).value();
}

// An unsupported scheme or a client that can't be built is an error; a page that doesn't answer is
// false.
Result<bool> probe_auth_page(std::string url) {
  // Trimming must come first, because the scheme is tested at the very start of the text, in
  // either letter case.
  url = std::string(trim_white_space(url));
  if (!starts_with_ascii_ci(url, "http://") && !starts_with_ascii_ci(url, "https://")) {
    return Error::coded("invalid_url", "Only http/https links are supported");
  }
  http::ClientConfig config;
  config.timeout = std::chrono::seconds{8};
  config.max_redirects = 5;
  TESS_ASSIGN_OR_RETURN(http::Client client, net::build_default_proxy_client(std::move(config)));
  std::optional<int> status = head_status(client, std::move(url));
  // Unlike the ping, this accepts 3xx, so a final 304 counts as up.
  return status && *status >= 200 && *status <= 399;
}

}  // namespace tess::identity
