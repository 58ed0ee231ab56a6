// The two facts about this device that the uploads carry: the bearer token of service
// requests (the gateway access key in the secrets vault) and the device id of
// "device.id" in the data root. Both only read; neither ever creates or changes anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/app_state.h"

namespace tess::telemetry {

inline constexpr std::string_view kGatewayAccessKeyEntry = "gateway_access_key";
inline constexpr std::string_view kDeviceIdFile = "device.id";
inline constexpr std::string_view kUnknownDevice = "unknown-device";

// The vault's "gateway_access_key" (also when empty); nothing when no such entry is stored
// or the vault cannot be read. Never fails. The value must never reach a log or an error.
std::optional<std::string> service_bearer_token(const store::AppState& state);

// The text of "device.id" with Unicode white space trimmed at both ends; "unknown-device"
// when the file is missing, unreadable, not UTF-8 or blank. Never creates the file.
std::string read_device_id(const store::AppState& state);

}  // namespace tess::telemetry
