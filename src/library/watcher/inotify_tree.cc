/*
 * Maps watch descriptors to folder paths and uses the map to turn inotify records into full paths.
 * watch_root() fills the map by watching the root and walking below it; until then a record that
 * names a descriptor is ignored. take() translates a batch, adding or forgetting subtrees on the
 * way, and leaves the rescan after an overflow to the end. A folder is watched before it is
 * listed, so a file created in between is caught by one or the other; if both see it, take() drops
 * repeats within its batch.
 */
#include "library/watcher/inotify_tree.h"

#include <cerrno>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/diag.h"
#include "library/core/folder_walk.h"

namespace tess::library {
namespace {

namespace fs = std::filesystem;

std::string system_message(int err) {
  return std::error_code(err, std::system_category()).message();
}

// True when `path` is `top` or lies below it, compared component by component.
bool is_within(const fs::path& path, const fs::path& top) {
  // With top "/k/a", both "/k/a" and "/k/a/b" are within, but "/k/ab" is not, though its text
  // starts the same.
  auto p = path.begin();
  for (auto t = top.begin(); t != top.end(); ++t, ++p) {
    if (p == path.end() || *p != *t) return false;
  }
  return true;
}

}  // namespace

InotifyTree::InotifyTree(WatchOps& ops, fs::path root, std::function<void(std::string)> report)
    : ops_(ops), root_(std::move(root)), report_(std::move(report)) {}

Status InotifyTree::watch_root() {
  const int wd = ops_.add(root_, true);
  if (wd < 0) return Error::text(system_message(-wd));
  folders_[wd] = root_;
  // Null means files that exist at the start are watched over but not reported.
  add_subtree(root_, nullptr);
  return ok_status();
}

bool InotifyTree::add_folder(const fs::path& folder, bool& limit_reported) {
  const int wd = ops_.add(folder, false);
  if (wd < 0) {
    // A folder that vanished or cannot be read is passed over, as the folder walk does;
    // running out of watches is worth one line per walk.
    const int err = -wd;
    if ((err == ENOSPC || err == ENOMEM) && !limit_reported) {
      limit_reported = true;
      report_("cannot watch " + folder.string() + ": " + system_message(err));
    }
    // False also keeps the caller from walking into the folder.
    return false;
  }
  // A folder moved within the tree keeps its descriptor: the new path replaces the old.
  folders_[wd] = folder;
  return true;
}

void InotifyTree::add_subtree(const fs::path& top, std::vector<fs::path>* files) {
  bool limit_reported = false;
  std::vector<fs::path> stack{top};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    // An error on opening or advancing ends the listing of this folder only; the folders still on
    // the stack are walked.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      const fs::file_type type = listed_type(*it, type_ec);
      if (type_ec) continue;
      if (type == fs::file_type::directory) {
        if (add_folder(it->path(), limit_reported)) stack.push_back(it->path());
      } else if (files != nullptr && type == fs::file_type::regular) {
        files->push_back(it->path());
      }
    }
  }
}

void InotifyTree::forget_subtree(const fs::path& top) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (is_within(it->second, top)) {
      // The descriptor is read from the entry, so this has to come before the erase.
      ops_.remove(it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void InotifyTree::rescan(std::vector<fs::path>& changed) {
  diag_line("[watch] event queue overflowed; rescanning " + root_.string());
  // inotify returns the existing descriptor for a folder it already watches, so the walk
  // overwrites map entries instead of doubling them.
  const int wd = ops_.add(root_, true);
  if (wd < 0) {
    report_("rescan of " + root_.string() + " failed: " + system_message(-wd));
    return;
  }
  folders_[wd] = root_;
  add_subtree(root_, &changed);
}

std::vector<fs::path> InotifyTree::take(std::span<const InotifyRecord> records) {
  std::vector<fs::path> changed;
  bool overflow = false;
  for (const InotifyRecord& record : records) {
    if (record.kind == InotifyRecord::Kind::kOverflow) {
      // Only noted here, so the other records are still translated and several overflows cost one
      // rescan.
      overflow = true;
      continue;
    }
    if (record.kind == InotifyRecord::Kind::kWatchGone) {
      // The kernel has already dropped this watch, so there is nothing to remove through ops_.
      folders_.erase(record.wd);
      continue;
    }
    auto folder = folders_.find(record.wd);
    // Records can still arrive for a folder forgotten earlier, even within the same batch.
    if (folder == folders_.end()) continue;
    // Appending an empty name would leave a trailing separator on the folder's path.
    const fs::path path = record.name.empty() ? folder->second : folder->second / record.name;
    if (record.kind == InotifyRecord::Kind::kFolderAppeared) {
      bool limit_reported = false;
      if (add_folder(path, limit_reported)) add_subtree(path, &changed);
    } else if (record.kind == InotifyRecord::Kind::kFolderLeft) {
      forget_subtree(path);
    }
    changed.push_back(path);
  }
  if (overflow) rescan(changed);

  std::unordered_set<std::string> seen;
  std::vector<fs::path> unique;
  unique.reserve(changed.size());
  for (fs::path& path : changed) {
    // The first occurrence keeps its place: a, b, a becomes a, b. The set copies the text before
    // the path is moved from.
    if (seen.insert(path.native()).second) unique.push_back(std::move(path));
  }
  return unique;
}

}  // namespace tess::library
