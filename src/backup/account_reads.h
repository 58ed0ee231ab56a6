// The two account facts the audit commands read from the data root: the device id that a
// signature block names, and the bearer token of service calls. Both only read; neither
// creates a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tess::backup {

inline constexpr std::string_view kUnknownDevice = "unknown-device";
inline constexpr std::string_view kGatewayAccessKeyEntry = "gateway_access_key";

// "device.id" in the data root, trimmed of white space at both ends; "unknown-device" when
// the file is missing, unreadable, not UTF-8 or blank.
std::string read_device_id(const std::filesystem::path& data_root);

// The vault entry "gateway_access_key" as stored (even empty); nothing when it is absent or
// the vault cannot be read. Never logged.
std::optional<std::string> service_bearer_token(const std::filesystem::path& data_root);

}  // namespace tess::backup
