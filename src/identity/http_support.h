// Small pieces every identity request shares: the display form of a status ("401
// Unauthorized"), form-encoded bodies, the gateway's URLs and the client for the identity
// center's replies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"
#include "wrap/http/http.h"

namespace tess::identity {

// "503 Service Unavailable"; "<unknown status code>" stands in for a missing phrase.
std::string status_display(int status);
// The body as JSON; JSON null when it is not JSON.
Json json_or_null(std::string_view body);
// "identity_issuer_insecure: ..." unless the issuer may receive refresh tokens: https, or
// http on a loopback host (local test servers). Anything else would send the user's tokens
// in the clear.
Status require_acceptable_issuer(std::string_view issuer);
// The shared client without redirects, so a token reply always comes from the endpoint
// the request named and a refresh token is never re-posted to another host.
Result<http::Client> identity_client(const store::AppState& state);

}  // namespace tess::identity
