#include "library/core/folder_walk.h"

#include <array>
#include <system_error>
#include <utility>

#include "parsing/core/doc_kinds.h"
#include "wrap/icu/icu.h"

namespace tess::library {

namespace fs = std::filesystem;

fs::file_type listed_type(const fs::directory_entry& entry, std::error_code& ec) {
  ec.clear();
  // The entry keeps the type the listing gave (d_type): is_symlink reads it without a stat,
  // and once it is not a link, is_directory and is_regular_file read it too.
  if (entry.is_symlink(ec)) return fs::file_type::symlink;
  if (ec) return fs::file_type::none;
  if (entry.is_directory(ec)) return fs::file_type::directory;
  if (ec) return fs::file_type::none;
  if (entry.is_regular_file(ec)) return fs::file_type::regular;
  if (ec) return fs::file_type::none;
  return fs::file_type::unknown;  // a special file
}

void walk_folder(const fs::path& root, std::span<const IgnoreRule> rules, const WalkSteps& steps) {
  // An explicit stack instead of recursion: a pathologically deep tree must not exhaust
  // the thread's stack.
  std::vector<fs::directory_iterator> stack;
  std::error_code ec;
  fs::directory_iterator first(root, ec);
  if (ec) return;
  stack.push_back(std::move(first));
  while (!stack.empty()) {
    fs::directory_iterator& top = stack.back();
    if (top == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    // Take what is needed from the entry before the iterator moves on.
    fs::path path = top->path();
    std::error_code type_ec;
    const fs::file_type type = listed_type(*top, type_ec);
    top.increment(ec);
    if (ec) stack.pop_back();  // the rest of that folder cannot be listed
    if (type_ec) continue;

    if (type == fs::file_type::directory) {
      if (std::optional<std::string> rule = matching_rule_for_name(rules, path)) {
        if (steps.skipped_folder) steps.skipped_folder(path, *rule);
        continue;
      }
      fs::directory_iterator child(path, ec);
      if (!ec) stack.push_back(std::move(child));
    } else if (type == fs::file_type::regular) {
      if (steps.file) steps.file(path);
    }
    // Symbolic links (to files or folders) and special files are passed over.
  }
}

std::vector<fs::path> collect_mount_files(const fs::path& folder, std::string_view rule_list) {
  const std::vector<IgnoreRule> rules = parse_ignore_rules(rule_list);
  std::vector<fs::path> files;
  WalkSteps steps;
  steps.file = [&](const fs::path& file) {
    if (!matching_rule_for_path(rules, file) && parsing::is_supported_ext(file)) {
      files.push_back(file);
    }
  };
  walk_folder(folder, rules, steps);
  return files;
}

bool is_image_path(const fs::path& path) {
  static constexpr std::array<std::string_view, 7> kImageExts = {"png", "jpg",  "jpeg", "webp",
                                                                 "tif", "tiff", "bmp"};
  const std::string ext = parsing::raw_extension(path);
  if (ext.empty()) return false;
  const std::string lower = icu::to_lower(ext);
  for (std::string_view image : kImageExts) {
    if (lower == image) return true;
  }
  return false;
}

}  // namespace tess::library
