// Keeps credentials out of URLs that the system shows, logs or puts into error texts. A model
// endpoint or service URL may carry a password ("https://user:pw@host") or a key in its
// query ("?api_key=..."); redact_url replaces such values by "[redacted]" and leaves every
// other byte as it was.
#pragma once

#include <string>
#include <string_view>

namespace tess::http {

inline constexpr std::string_view kRedacted = "[redacted]";

// True for member and parameter names that name a credential ("apiKey", "api-key",
// "Authorization", "access_token", "password", ...), compared without regard to ASCII
// case, "-" and "_".
bool is_credential_name(std::string_view name);

// The URL with its user information and the values of credential query parameters
// replaced; any other text comes back unchanged.
std::string redact_url(std::string_view url);

}  // namespace tess::http
