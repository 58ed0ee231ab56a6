/*
 * Builds service requests and reads the consent they depend on; only the consent lookup touches
 * shared state, under the database lock.
 */
#include "telemetry/service_call.h"

#include <cstdint>

#include "store/app_state.h"
#include "store/db/settings.h"

namespace tess::telemetry {

// Base "h//" and path "/api/v1/x" give "h/api/v1/x"; an empty base gives the bare path.
std::string service_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

std::string consent_text(store::AppState& state, std::string_view key) {
  // db holds the lock until the function returns, so the read completes under it.
  auto db = state.db.lock();
  return store::get_setting(*db, key, "false");
}

bool consent_given(store::AppState& state, std::string_view key) {
  return consent_text(state, key) == "true";
}

http::Request json_request(std::string method, std::string url, std::string body,
                           const std::optional<std::string>& bearer,
                           const ServiceOptions& options) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  // An empty token still adds the header; only an absent one omits it.
  if (bearer) request.headers.push_back({"Authorization", "Bearer " + *bearer});
  request.body = std::move(body);
  request.timeout = options.timeout;
  return request;
}

}  // namespace tess::telemetry
