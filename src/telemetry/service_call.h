// What every vendor-service request of telemetry shares: the URL under "/api/v1/", the
// consent test, the JSON request with its optional bearer header, the 2xx test and the
// text cuts that error messages use. Nothing here holds the database lock across a request.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "store/app_state_fwd.h"
#include "wrap/http/http.h"

namespace tess::telemetry {

// How a command's requests are sent; the commands use the defaults their services call for,
// tests shorten the time limit.
struct ServiceOptions {
  // The whole exchange; none: the request waits until the service answers or the
  // connection fails.
  std::optional<std::chrono::milliseconds> timeout;
};

// The base with every trailing "/" removed, then `path` (which starts with "/api/v1/").
std::string service_url(std::string_view base, std::string_view path);

// The stored text of the setting, "false" when the row is missing or unreadable. Takes the
// database lock for that one statement; call without holding it.
std::string consent_text(store::AppState& state, std::string_view key);
// Consent holds only for the exact text "true": no trimming, no case folding.
bool consent_given(store::AppState& state, std::string_view key);

// A request with a JSON body (content type "application/json") and, when a token is
// given, "Authorization: Bearer <token>".
http::Request json_request(std::string method, std::string url, std::string body,
                           const std::optional<std::string>& bearer, const ServiceOptions& options);

inline bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace tess::telemetry
