// The session exchange: the gateway accepts the signed-in identity for this device and
// answers with the access key of later service calls and the state of its identity
// service. Shared by the end of the device sign-in and the `auth_session_retry` command.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/json_fwd.h"
#include "identity/identity_records.h"
#include "store/app_state_fwd.h"

namespace tess::identity {

struct SessionErrorClass {
  std::string code;
  std::string message;
};

Result<Json> exchange_identity_session(const store::AppState& state,
                                       const std::string& access_token,
                                       const std::string& device_id,
                                       const std::optional<std::string>& invite_token);
SessionErrorClass classify_session_error(const std::string& failure);
void record_session_outcome(const store::AppState& state, const std::string& code,
                            const std::string& message, const std::string& email);
void clear_identity_last_error(const store::AppState& state);
void set_identity_service_status(const store::AppState& state, std::string_view status,
                                 const std::optional<std::string>& notice);
// The service status ("active" unless the reply says otherwise) and the trimmed notice.
std::pair<std::string, std::optional<std::string>> parse_identity_status_notice(const Json& reply);
// Stores what the exchange's result means and builds the poll-shaped reply; fails only when
// the access key of a successful exchange cannot be stored.
Result<DevicePollResult> apply_session_outcome(const store::AppState& state,
                                               const Result<Json>& exchange,
                                               const std::string& email,
                                               const std::optional<std::string>& account_url);
// The `auth_session_retry` command.
Result<DevicePollResult> auth_session_retry(store::AppState& state);

}  // namespace tess::identity
