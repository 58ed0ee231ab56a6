// The device id: a random version-4 UUID kept in "device.id" in the data root, sent with
// the session exchange, audit signatures and uploads so the service can tell devices apart.
#pragma once

#include <string>

#include "base/error.h"
#include "store/app_state_fwd.h"

namespace tess::identity {

inline constexpr const char* kDeviceIdFile = "device.id";
inline constexpr const char* kUnknownDevice = "unknown-device";

// The stored id, or "unknown-device" when the file is missing, unreadable, not UTF-8 or blank.
std::string read_device_id(const store::AppState& state);
// The stored id, or a new one written to the file; "unknown-device" counts as no id.
Result<std::string> ensure_device_id(const store::AppState& state);
// The `get_device_id` command: like ensure_device_id but a stored "unknown-device" is kept.
Result<std::string> get_device_id(store::AppState& state);
// COMPUTERNAME, else HOSTNAME, else "desktop".
std::string device_display_name();

}  // namespace tess::identity
