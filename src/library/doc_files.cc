#include "library/doc_files.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace tess::library {
namespace {

namespace fs = std::filesystem;

bool is_within(const fs::path& path, const fs::path& root) {
  if (root.empty()) return false;
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// The data root as the file system resolves it, so that a row naming it through a link or
// a relative path is still recognised. Absolute and normalised when it does not exist.
fs::path resolved_root(const fs::path& data_root) {
  if (data_root.empty()) return {};
  std::error_code ec;
  fs::path root = fs::weakly_canonical(data_root, ec);
  if (ec) root = fs::absolute(data_root, ec).lexically_normal();
  return root;
}

}  // namespace

bool may_remove_doc_file(const DocFile& file) {
  return file.source == "upload" || file.source == "folder";
}

std::vector<std::string> remove_doc_files(std::span<const DocFile> files,
                                          const fs::path& data_root) {
  const fs::path root = resolved_root(data_root);
  std::vector<std::string> removed;
  for (const DocFile& file : files) {
    if (!may_remove_doc_file(file) || file.path.empty()) continue;
    const fs::path path(file.path);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) continue;
    // The folder the entry lies in, with every link resolved; the entry itself is not
    // resolved, so a link is judged (and removed) as the link it is.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const fs::path folder = fs::canonical(parent, ec);
    if (ec) continue;
    const fs::path target = folder / path.filename();
    if (is_within(target, root)) continue;
    // unlink(2) removes the directory entry only: it never follows a link and refuses a
    // folder.
    if (::unlink(target.c_str()) == 0) removed.push_back(file.path);
  }
  return removed;
}

}  // namespace tess::library
