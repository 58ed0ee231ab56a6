// The installed tree on Linux and its in-place update: a release is unpacked beside the
// running installation, and one rename of a link switches to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::platform::updater {

inline constexpr std::string_view kCurrentLink = "current";
inline constexpr std::string_view kPreviousNote = ".tessaloom-previous";
inline constexpr std::string_view kTreePrefix = "tessaloom-";
// The most bytes a release may unpack to: several times the shipped tree, which is well
// under 1 GiB, so a small archive that inflates without end cannot fill the disk.
inline constexpr uint64_t kUnpackBudget = 4ull << 30;

// The tree of a release installation:
//   <prefix>/current -> tessaloom-<version>      the link that starters and menus use
//   <prefix>/tessaloom-<version>/tessaloom       the desktop executable
//   <prefix>/tessaloom-<version>/tessaloom-host  the windowless backend
//   <prefix>/tessaloom-<version>/embedding/, ocr/, icons/, tessaloom.desktop
struct Installation {
  std::filesystem::path prefix;  // holds "current" and the version folders
  std::string folder;            // the running version's folder name
  std::string executable;        // the running executable's file name
};

// The installation of the given executable: its folder "tessaloom-*" with "current"
// beside it pointing there. "not_installed: ..." for a build tree or any other place; a tree
// under /usr belongs to the system's package manager, has neither, and is never updated here.
Result<Installation> installation_of(const std::filesystem::path& executable);
Result<Installation> installation_at(const std::filesystem::path& folder);
Result<Installation> running_installation();

// Unpacks the release archive (at most `budget` bytes) into a fresh folder, checks that both
// executables are there and that the backend reports the release's version, switches
// "current" to it with one rename and leaves a note naming the previous folder; returns the
// new executable that replaces the running one. Errors: "install_failed: ...", or the
// archive's own codes (archive.h). The running folder is left as it was.
Result<std::filesystem::path> install_release(const Installation& installation,
                                              std::string_view version, std::string_view bytes,
                                              uint64_t budget = kUnpackBudget);

// Removes the previous version's folder named by the note once the version that "current"
// names has started. Failures are written to standard error only.
void finish_update(const std::filesystem::path& executable);

}  // namespace tess::platform::updater
