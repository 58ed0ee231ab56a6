/*
 * Refuses a path by its final name, first as written and then as resolved, so a symbolic link with
 * a harmless name is caught too.
 */
#include "store/commands/protected_files.h"

#include <system_error>

#include "store/own_files.h"

namespace tess::store {
namespace {

Error protected_error(std::string_view name) { return own_file_error(name); }

// The last named component; a trailing separator leaves an empty one behind.
std::string final_name(const std::filesystem::path& path) {
  std::string last;
  for (const auto& part : path) {
    if (!part.empty()) last = part.string();
  }
  return last;
}

}  // namespace

bool is_protected_file_name(std::string_view name) { return is_protected_name(name); }

Status check_not_protected(const std::filesystem::path& path) {
  const std::string name = final_name(path);
  if (is_protected_file_name(name)) return protected_error(name);
  std::error_code ec;
  // Accepts a path whose last parts do not exist yet, as for a new file. If resolving fails, the
  // check on the written name decides alone.
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  if (!ec) {
    const std::string target_name = final_name(target);
    if (is_protected_file_name(target_name)) return protected_error(target_name);
  }
  return ok_status();
}

}  // namespace tess::store
