// Keeps credentials out of what telemetry shows and logs. A model endpoint or service URL
// may carry a password ("https://user:pw@host") or a key in its query ("?api_key=..."),
// and a stored request description could name a key outright; these helpers replace such
// values by "[redacted]" and leave every other byte as it was.
#pragma once

#include <string>
#include <string_view>

namespace tess::telemetry {

inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kMaskedSecret = "***";

// True for member and parameter names that name a credential ("apiKey", "api-key",
// "Authorization", "access_token", "password", ...), compared without regard to ASCII
// case, "-" and "_".
bool is_credential_name(std::string_view name);

// The URL with its user information and the values of credential query parameters
// replaced; any other text comes back unchanged.
std::string redact_url(std::string_view url);

// A stored request description (a JSON object text): credential members anywhere in it
// replaced, and the URLs under "endpoint" and "proxy" passed through redact_url. Text that
// is not JSON, or holds nothing to redact, comes back byte for byte; a changed object
// keeps its member order.
std::string redact_request_json(std::string_view text);

// Every occurrence of the secret (as given and trimmed of white space) replaced by "***",
// for texts that came back from a service that may echo what it was sent; a blank secret
// masks nothing.
std::string mask_secret(std::string_view text, std::string_view secret);

}  // namespace tess::telemetry
