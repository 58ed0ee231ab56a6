/*
 * Keeps one id per data root in a small file and makes it when first needed. Reading treats
 * unusable content as absent; the two creating calls then write a fresh id and return it, so later
 * reads find the same one. They differ in how they regard a stored placeholder and in when they
 * create the data root.
 */
#include "identity/device_id.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/ids.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "store/app_state.h"
#include "store/file_io.h"

namespace tess::identity {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_trimmed_id(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = buffer.str();
  // Invalid text such as the bytes FF FE counts as no id, so callers get only UTF-8.
  if (!!utf8_error_offset(text).has_value()) return std::nullopt;
  const std::string_view id = trim_white_space(text);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

Status create_data_root(const fs::path& root) { return store::create_private_dirs(root); }

// Owner-only whatever the umask; a crash mid-write leaves the old file or none.
Result<std::string> write_new_id(const fs::path& root) {
  std::string id = random_uuid();
  Status written = store::write_file_replacing(root / kDeviceIdFile, id);
  if (!written.ok()) {
    return Error::text("cannot write " + (root / kDeviceIdFile).string() + ": " +
                       written.error().message());
  }
  return id;
}

}  // namespace

std::string read_device_id(const store::AppState& state) {
  return read_trimmed_id(state.data_dir / kDeviceIdFile).value_or(kUnknownDevice);
}

Result<std::string> ensure_device_id(const store::AppState& state) {
  std::string id = read_device_id(state);
  // A missing file and a stored placeholder both read as this text, so either leads to a new id.
  if (id != kUnknownDevice) return id;
  TESS_TRY(create_data_root(state.data_dir));
  return write_new_id(state.data_dir);
}

Result<std::string> get_device_id(store::AppState& state) {
  TESS_TRY(create_data_root(state.data_dir));
  // Reads the file directly, because read_device_id would make a stored "unknown-device" look like
  // no id.
  if (std::optional<std::string> id = read_trimmed_id(state.data_dir / kDeviceIdFile)) {
    return std::move(*id);
  }
  return write_new_id(state.data_dir);
}

std::string device_display_name() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* value = std::getenv(name);
    // A variable set to empty text still wins: with COMPUTERNAME="" the result is "" and HOSTNAME
    // is not tried.
    if (value != nullptr && !utf8_error_offset(value).has_value()) return value;
  }
  return "desktop";
}

}  // namespace tess::identity
