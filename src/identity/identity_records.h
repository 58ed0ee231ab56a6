// The typed answers of the identity commands, written with their members in declared
// order (the service's own reply bodies, which some commands pass on unchanged, stay JSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_writer.h"

namespace tess::identity {

// `auth_device_start`. The device code stays in the vault and never reaches the page.
struct DeviceStartResult {
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  int64_t expires_in = 600;
  int64_t interval = 5;
  std::string issuer;
};

// `auth_device_poll` and `auth_session_retry`. Which members are present depends on the
// status: none beyond it for "pending", "slow_down", "denied" and "expired"; email,
// identityStatus and notice for "complete"; code and message, and after a failed exchange
// also email, identityStatus, notice and accountUrl, for "error". notice and accountUrl,
// when present, are a text or null.
struct DevicePollResult {
  std::string status;
  std::optional<std::string> code = std::nullopt;
  std::optional<std::string> message = std::nullopt;
  std::optional<std::string> email = std::nullopt;
  std::optional<std::string> identity_status = std::nullopt;
  std::optional<std::optional<std::string>> notice = std::nullopt;
  std::optional<std::optional<std::string>> account_url = std::nullopt;

  static DevicePollResult of(std::string status) { return DevicePollResult{.status = status}; }
};

// `gateway_login` and `gateway_register`.
struct GatewayAccountResult {
  std::string email;
  std::string access_key;
  std::string prefix;
};

// `auth_refresh`: status is always "refreshed"; expiresAt is the stored expiry text.
struct RefreshResult {
  std::string status = "refreshed";
  std::string email = {};
  std::string expires_at = {};
};

// `system_ping`.
struct PingResult {
  bool online = true;
  bool gateway = false;
  int64_t latency_ms = 0;
};

void write_record(JsonWriter& w, const DeviceStartResult& r);
void write_record(JsonWriter& w, const DevicePollResult& r);
void write_record(JsonWriter& w, const GatewayAccountResult& r);
void write_record(JsonWriter& w, const RefreshResult& r);
void write_record(JsonWriter& w, const PingResult& r);

}  // namespace tess::identity
