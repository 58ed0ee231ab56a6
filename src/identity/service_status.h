// What the interface asks about the vendor service without being signed in: whether it
// answers (and the application-wide online flag), its client configuration with a cached
// copy for offline use, and whether a sign-in page answers.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json_fwd.h"
#include "identity/identity_records.h"
#include "store/app_state_fwd.h"

namespace tess::identity {

// {"gateway", "latencyMs", "online"}; never fails.
PingResult system_ping(store::AppState& state);
// The service's document, else the cached copy, else {}; never fails.
Json client_config(store::AppState& state);
// True when the page answers 200..399 after at most 5 redirects.
Result<bool> probe_auth_page(std::string url);

}  // namespace tess::identity
