// Starting the application with the user's desktop session, the Linux counterpart of the
// Windows Run value: an XDG autostart entry "tessaloom.desktop" in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
#pragma once

#include <filesystem>

#include "base/error.h"

namespace tess::platform {

// The entry's location from the environment. XDG_CONFIG_HOME counts only when it is an
// absolute path (as the XDG base-directory rules say); the error names the missing HOME.
Result<std::filesystem::path> autostart_entry_path();

// True when the entry is a readable regular file that the desktop would start, that is one
// not marked "Hidden=true". The program path inside is not compared with ours. Never fails.
bool autostart_entry_enabled(const std::filesystem::path& entry);

// Writes the entry (through a temporary file and a rename, creating the folder) so that
// the desktop starts `executable`. The error is the operating system's message, or
// "autostart_invalid_path: ..." for a path that a desktop entry cannot hold.
Status write_autostart_entry(const std::filesystem::path& entry,
                             const std::filesystem::path& executable);

// Removes the entry; a missing entry or a failed removal is ignored.
void remove_autostart_entry(const std::filesystem::path& entry);

// The Exec value that starts `executable` with no arguments: the path in double quotes
// with the quoting and escaping of the desktop entry format.
Result<std::string> desktop_exec_value(const std::filesystem::path& executable);

// The path of the running executable (/proc/self/exe).
Result<std::filesystem::path> current_executable();

// True in a sandboxed package (Flatpak or Snap), which cannot write the host's autostart
// folder; the counterpart of a Windows package identity.
bool is_packaged();

// True for an executable below /usr: the system's package manager installed it and
// updates it.
bool installed_by_package_manager(const std::filesystem::path& executable);

}  // namespace tess::platform
