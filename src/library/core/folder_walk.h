// The walk over a mounted or scanned folder: depth first, a folder's entry before its
// contents, entries in the order the file system lists them, no depth limit. Symbolic
// links are never followed nor reported, folders named by an ignore rule are never
// entered, and unreadable folders and entries are skipped without a message.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "library/core/ignore_rules.h"

namespace tess::library {

struct WalkSteps {
  // A subfolder the walk does not enter, with the text of the rule that named it.
  std::function<void(const std::filesystem::path& folder, const std::string& rule)> skipped_folder;
  // A regular file (below the start, at any depth).
  std::function<void(const std::filesystem::path& file)> file;
};

// The entry's own type (a symbolic link is a link, never what it points to), taken from the
// listing where the file system reports it there, so that most entries cost no stat; only
// an entry of unknown type is stat'ed. A failing stat sets `ec` and gives file_type::none.
std::filesystem::file_type listed_type(const std::filesystem::directory_entry& entry,
                                       std::error_code& ec);

// The starting folder itself is neither tested against the rules nor reported.
void walk_folder(const std::filesystem::path& root, std::span<const IgnoreRule> rules,
                 const WalkSteps& steps);

// The files a mount takes in, in walk order: regular files that no rule ignores (the
// folder's own location included) and whose extension is supported. Images are kept
// whether OCR is on or not.
std::vector<std::filesystem::path> collect_mount_files(const std::filesystem::path& folder,
                                                       std::string_view rule_list);

// True when the extension, lower-cased, is png, jpg, jpeg, webp, tif, tiff or bmp.
bool is_image_path(const std::filesystem::path& path);

}  // namespace tess::library
