// File writes of the data root that never leave a half-written file behind: the bytes go
// to a temporary file beside the target (created exclusively, owner-only), are flushed to
// the device, and the temporary file then takes the target's name in one step. Error texts
// are the operating system's messages.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::store {

// Replaces (or creates) `target` with `bytes`, mode 0600.
Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// Creates `target` with `bytes`, mode 0600, only when no file of that name exists: false
// when one does (left untouched).
Result<bool> write_file_exclusive(const std::filesystem::path& target, std::string_view bytes);

// Renames `from` to `to` only when nothing is called `to`: false when something is.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the folder with its parents; a folder made here is owner-only (0700). An
// existing folder is left as it is.
Status create_private_dirs(const std::filesystem::path& dir);

// Takes every access of group and others away from an existing folder (the data root an
// earlier release made with the umask's 0755). The operating system's message on failure.
Status restrict_to_owner(const std::filesystem::path& dir);

}  // namespace tess::store
