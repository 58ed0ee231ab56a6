// Keeps credentials out of what telemetry shows and logs. A model endpoint or service URL
// may carry a password ("https://user:pw@host") or a key in its query ("?api_key=..."),
// and a stored request description could name a key outright; these helpers (the URL one
// shared with the HTTP wrapper) replace such values by "[redacted]" and leave every other
// byte as it was.
#pragma once

#include <string>
#include <string_view>

#include "wrap/http/url_redact.h"

namespace tess::telemetry {

using http::is_credential_name;
using http::kRedacted;
using http::redact_url;
inline constexpr std::string_view kMaskedSecret = "***";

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
