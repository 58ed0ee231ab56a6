/*
 * Carries out the desktop commands, each as a thin layer over the helpers for autostart and for
 * opening targets. The two opening commands check their input first and then pass it to an Opener;
 * the plain variants supply the desktop's default handler, the `_with` variants take one from the
 * caller. No state is kept between calls.
 */
#include "platform/commands/system_commands.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/ascii.h"
#include "base/path_text.h"
#include "base/unicode_space.h"
#include "parsing/core/doc_kinds.h"
#include "platform/os/autostart.h"
#include "platform/os/open_target.h"

namespace tess::platform {
namespace {

namespace fs = std::filesystem;

// What the desktop is asked to open for an existing path: the path itself for a folder or
// a supported document, else the folder holding the file.
fs::path target_to_show(const fs::path& path) {
  std::error_code ec;
  // Symbolic links are resolved first, so the kind, the execute bits and the extension are judged
  // on the real file and not on the name of a link. A link shell.pdf to /bin/sh therefore shows
  // the folder of the shell's binary.
  fs::path resolved = fs::canonical(path, ec);
  if (ec) resolved = fs::absolute(path, ec);
  if (ec) resolved = path;
  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return resolved;
    // One execute bit is enough, whether for owner, group or others.
    const bool executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    if (S_ISREG(st.st_mode) && !executable && parsing::is_supported_ext(resolved)) {
      return resolved;
    }
  }
  // Also reached when the resolved path cannot be examined.
  return resolved.parent_path();
}

}  // namespace

bool autostart_get() {
  if (is_packaged()) return false;
  Result<fs::path> entry = autostart_entry_path();
  // A failure to work out the entry's path reads as "off".
  return entry.ok() && autostart_entry_enabled(*entry);
}

Status autostart_set(bool enabled) {
  if (is_packaged()) return Error::text("autostart_unavailable_in_store_build");
  TESS_ASSIGN_OR_RETURN(const fs::path entry, autostart_entry_path());
  if (!enabled) {
    // Done before the executable is looked up, so switching off works even where that lookup would
    // fail.
    remove_autostart_entry(entry);
    return ok_status();
  }
  TESS_ASSIGN_OR_RETURN(const fs::path exe, current_executable());
  return write_autostart_entry(entry, exe);
}

std::string data_dir_default() {
  const char* profile = std::getenv("USERPROFILE");
  if (profile == nullptr) profile = std::getenv("HOME");
  const fs::path base = profile != nullptr ? fs::path(profile) : fs::path(".");
  return path_text(base / "Tessaloom");
}

Status open_in_explorer_with(const std::string& path, const Opener& open) {
  struct stat st {};
  // stat follows links, so a link whose target is gone is reported as not found.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    return Error::coded("path_not_found", path);
  }
  return open(target_to_show(path).string());
}

Status open_in_explorer(std::string path) {
  return open_in_explorer_with(path, open_with_default_handler);
}

Status open_external_url_with(const std::string& url, const Opener& open) {
  const std::string_view trimmed = trim_white_space(url);
  if (!starts_with_ascii_ci(trimmed, "http://") && !starts_with_ascii_ci(trimmed, "https://")) {
    return Error::text("invalid_url: Only http/https links are supported");
  }
  // A launch failure is not the page's business: the link was valid.
  (void)open(std::string(trimmed));
  return ok_status();
}

Status open_external_url(std::string url) {
  return open_external_url_with(url, open_with_default_handler);
}

}  // namespace tess::platform
