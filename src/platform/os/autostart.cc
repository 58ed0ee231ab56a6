/*
 * Switches start at login on and off by writing, reading and deleting one desktop entry file, and
 * answers questions about how the program is installed. The entry's path is worked out separately
 * and passed in, so the other functions work on any folder. Writing first turns the program path
 * into an Exec value, and a path that cannot be expressed stops it before the disk is touched.
 */
#include "platform/os/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/ids.h"
#include "base/utf8.h"

namespace tess::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryName = "tessaloom.desktop";

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // '\r' is dropped here because getline splits at '\n' only, so a file with CRLF endings still
  // matches.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

Result<fs::path> autostart_entry_path() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  // An empty value fails this test too, since its first character is the terminator, and falls
  // through to HOME.
  if (config_home != nullptr && config_home[0] == '/') {
    return fs::path(config_home) / "autostart" / kEntryName;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return Error::coded("autostart_unavailable", "neither XDG_CONFIG_HOME nor HOME is set");
  }
  return fs::path(home) / ".config" / "autostart" / kEntryName;
}

bool autostart_entry_enabled(const fs::path& entry) {
  std::error_code ec;
  if (!fs::is_regular_file(entry, ec)) return false;
  std::ifstream in(entry, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    const std::string_view l = trim_ascii(line);
    if (!l.empty() && l.front() == '[') {
      // Each group header ends the group before it, so Hidden=true under another header does not
      // count.
      in_main_group = l == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_ascii(l.substr(0, eq)) == "Hidden" && trim_ascii(l.substr(eq + 1)) == "true") {
      return false;
    }
  }
  // Running out of lines is the normal end; a read error counts as not enabled.
  return !in.bad();
}

Result<std::string> desktop_exec_value(const fs::path& executable) {
  const std::string& text = executable.native();
  if (text.empty() || !is_valid_utf8(text)) {
    return Error::coded("autostart_invalid_path", "the program path is not valid UTF-8 text");
  }
  std::string out = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error::coded("autostart_invalid_path", "the program path holds a control character");
    }
    switch (c) {
      // Quoting inside the argument turns each of these into backslash + char; the
      // string-value escaping of the file then doubles that backslash.
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        // A backslash needs both steps itself: quoting makes it two, and the file's escaping
        // doubles those to four.
        out += "\\\\\\\\";
        break;
      case '%':  // a literal percent sign, not a field code
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

Status write_autostart_entry(const fs::path& entry, const fs::path& executable) {
  TESS_ASSIGN_OR_RETURN(const std::string exec, desktop_exec_value(executable));
  std::string content =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tessaloom\n"
      "Exec=" +
      exec +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";

  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return Error::text(ec.message());
  // The temporary file sits in the same folder because rename cannot cross file systems; the
  // random part keeps two writers apart.
  const fs::path tmp =
      entry.parent_path() / ("." + entry.filename().string() + "." + random_uuid_simple() + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Error::text(std::strerror(errno));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed explicitly so that a failed flush shows in the stream state before the rename.
    out.close();
    if (!out) {
      const std::string message = std::strerror(errno);
      fs::remove(tmp, ec);
      return Error::text(message);
    }
  }
  fs::rename(tmp, entry, ec);
  if (ec) {
    // remove reuses ec, so the message is taken first.
    const std::string message = ec.message();
    fs::remove(tmp, ec);
    return Error::text(message);
  }
  return ok_status();
}

void remove_autostart_entry(const fs::path& entry) {
  std::error_code ec;
  fs::remove(entry, ec);
}

Result<fs::path> current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::text(ec.message());
  return exe;
}

// The path is normalised first, so "/usr/../opt/x" becomes "/opt/x" and does not match; rfind at
// position 0 tests only the start.
bool installed_by_package_manager(const fs::path& executable) {
  return executable.lexically_normal().string().rfind("/usr/", 0) == 0;
}

bool is_packaged() {
  std::error_code ec;
  return fs::exists("/.flatpak-info", ec) || std::getenv("SNAP") != nullptr;
}

}  // namespace tess::platform
