/*
 * Reduces a failed read to a plain value, a placeholder id or an empty optional, so callers get no
 * store error to handle.
 */
#include "backup/account_reads.h"

#include "store/file_io.h"
#include "store/text_util.h"
#include "store/vault.h"

namespace tess::backup {

std::string read_device_id(const std::filesystem::path& data_root) {
  Result<std::string> text = store::read_whole_file(data_root / "device.id");
  if (!text.ok() || store::utf8_error_offset(*text)) return std::string(kUnknownDevice);
  // The view points into the text read above, so the id is copied into its own string on return.
  const std::string_view id = store::trim_unicode_space(*text);
  return id.empty() ? std::string(kUnknownDevice) : std::string(id);
}

std::optional<std::string> service_bearer_token(const std::filesystem::path& data_root) {
  Result<std::optional<std::string>> value = store::vault_get(data_root, kGatewayAccessKeyEntry);
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

}  // namespace tess::backup
