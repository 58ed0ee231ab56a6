/*
 * Reads the access key from the vault and the device id from its file, turning each failure into a
 * fallback value rather than an error.
 */
#include "telemetry/service_identity.h"

#include <fstream>
#include <iterator>

#include "store/text_util.h"
#include "store/vault.h"

namespace tess::telemetry {

std::optional<std::string> service_bearer_token(const store::AppState& state) {
  Result<std::optional<std::string>> value =
      store::vault_get(state.data_dir, kGatewayAccessKeyEntry);
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

std::string read_device_id(const store::AppState& state) {
  std::ifstream in(state.data_dir / std::string(kDeviceIdFile), std::ios::binary);
  if (!in) return std::string(kUnknownDevice);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The stream is tested after the read, since bad() reports errors met during it.
  if (in.bad() || store::utf8_error_offset(text).has_value()) return std::string(kUnknownDevice);
  const std::string_view id = store::trim_unicode_space(text);
  if (id.empty()) return std::string(kUnknownDevice);
  // id is a view into the local text, so it is copied out.
  return std::string(id);
}

}  // namespace tess::telemetry
