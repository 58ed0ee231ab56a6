#include "store/commands/protected_files.h"

#include <array>
#include <system_error>

namespace tess::store {
namespace {

constexpr std::array<std::string_view, 6> kProtectedNames = {
    "vault.key",        "secrets.enc",      "tessaloom.db",
    "tessaloom.db-wal", "tessaloom.db-shm", "tessaloom.db-journal",
};

Error protected_error(std::string_view name) {
  return Error::coded("file_protected",
                      std::string(name) + " belongs to the application's own data");
}

// The last named component; a trailing separator leaves an empty one behind.
std::string final_name(const std::filesystem::path& path) {
  std::string last;
  for (const auto& part : path) {
    if (!part.empty()) last = part.string();
  }
  return last;
}

}  // namespace

bool is_protected_file_name(std::string_view name) {
  for (std::string_view protected_name : kProtectedNames) {
    if (name == protected_name) return true;
  }
  return false;
}

Status check_not_protected(const std::filesystem::path& path) {
  const std::string name = final_name(path);
  if (is_protected_file_name(name)) return protected_error(name);
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  if (!ec) {
    const std::string target_name = final_name(target);
    if (is_protected_file_name(target_name)) return protected_error(target_name);
  }
  return ok_status();
}

}  // namespace tess::store
