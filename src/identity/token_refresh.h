// Keeps the identity access token usable: the OAuth refresh-token grant, the freshness
// check shared by the background loop, the focus task and the session retry, and the
// forced refresh of the `auth_refresh` command. Refreshes serialise on
// `AppState::identity_refresh_lock`, held across the network call and the store.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/time.h"
#include "identity/identity_config.h"
#include "identity/identity_records.h"
#include "identity/tokens.h"
#include "store/app_state_fwd.h"

namespace tess::platform {
class Shell;
}

namespace tess::identity {

// Injected so tests can put the token's expiry at any distance.
using NowFn = std::function<SystemTime()>;
SystemTime system_now();

struct RefreshError {
  enum class Kind {
    kReauth,   // the identity center ended the session; the refresh token is dead
    kNetwork,  // no usable answer (transport failure, time-out, 2xx body not JSON)
    kFailed,   // any other failure, described by `text`
  };
  Kind kind = Kind::kFailed;
  std::string text;
};

using GrantOutcome = std::variant<TokenResponse, RefreshError>;

bool is_reauth_error(std::string_view error, std::string_view description);
GrantOutcome identity_refresh_grant(const store::AppState& state, const IdentityConfig& config,
                                    const std::string& refresh_token);
// Grant and store; nothing on success.
std::optional<RefreshError> refresh_identity_tokens(const store::AppState& state,
                                                    const IdentityConfig& config,
                                                    const std::string& refresh_token,
                                                    SystemTime now);
// One of the identity status texts; never fails. Refreshes when 60 s or less are left or
// no expiry is recorded.
std::string ensure_fresh_identity_token(store::AppState& state, const IdentityConfig& config,
                                        const NowFn& now = system_now);
// One check of the refresh loop: nothing without tokens or with more than 120 s left;
// otherwise the configuration is fetched and the token refreshed when due.
void identity_refresh_check(store::AppState& state, const NowFn& now = system_now);
// What start-up calls every 60 s and on focus (`StartupServices::refresh_identity`):
// identity_refresh_check on the shell's managed state; nothing before it is registered.
void identity_refresh_on_focus(platform::Shell& shell);
// The `auth_refresh` command.
Result<RefreshResult> auth_refresh(store::AppState& state);

}  // namespace tess::identity
