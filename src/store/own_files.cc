/*
 * Decides whether a path or an opened file belongs to the program's own data, by name and by
 * identity. The name test climbs from a path's folder to the data root and matches the name found
 * directly below it against the tables. The identity test compares device and inode, which also
 * catches hard links under other names. DataRootFiles combines both and remembers the folders it
 * has placed; the free functions build one for a single path or, for an opened file, stat the
 * listed names afresh.
 */
#include "store/own_files.h"

#include <algorithm>
#include <array>
#include <system_error>

namespace tess::store {
namespace {

namespace fs = std::filesystem;

// The files and folders the program makes in the data root.
constexpr std::array<std::string_view, 13> kOwnNames = {
    "tessaloom.db",         "vault.key",
    "secrets.enc",          "device.id",
    "preferences.json",     "migration.json",
    "integrity-ok.txt",     "integrity-failed.txt",
    "startup-error.txt",    "ocr",
    "tessaloom.db-journal", "tessaloom.db-wal",
    "tessaloom.db-shm",
};

// Families of names rather than single files: database backups, staging folders, locks.
constexpr std::array<std::string_view, 2> kOwnPrefixes = {"tessaloom.corrupt-", ".tessaloom-"};

// The vault and the database: what no plain file command may read.
constexpr std::array<std::string_view, 6> kProtectedNames = {
    "vault.key",        "secrets.enc",      "tessaloom.db",
    "tessaloom.db-wal", "tessaloom.db-shm", "tessaloom.db-journal",
};

// Inode numbers are unique only within one device, so both fields must match.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

template <size_t N>
std::optional<std::string> same_as_one_of(const fs::path& data_root,
                                          const std::array<std::string_view, N>& names,
                                          const struct stat& opened) {
  for (std::string_view name : names) {
    struct stat st {};
    const fs::path own = data_root / name;
    // A listed name that cannot be looked up, such as a journal file that is not there, simply
    // matches nothing.
    if (::stat(own.c_str(), &st) == 0 && same_file(st, opened)) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace

bool is_protected_name(std::string_view name) {
  for (std::string_view protected_name : kProtectedNames) {
    if (name == protected_name) return true;
  }
  return false;
}

// ".secrets.enc.ab12.tmp" loses its dot, starts with "secrets.enc" and goes on with ".", so it is
// own; "ocrnotes.txt" is not, since "n" follows "ocr".
bool is_own_name(std::string_view name) {
  // Tested before the leading dot is removed, because one of the prefixes begins with that dot.
  for (std::string_view prefix : kOwnPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  // A hidden copy (".name.<id>.tmp") is judged by the name it copies.
  if (name.starts_with('.')) name.remove_prefix(1);
  for (std::string_view own : kOwnNames) {
    if (name == own) return true;
    if (name.starts_with(own) && name.size() > own.size()) {
      const char next = name[own.size()];
      if (next == '.' || next == '-' || next == '~') return true;
    }
  }
  return false;
}

// For <root>/ocr/sub the climb sets `below` to "sub", then to "ocr", and stops at the data root
// with "ocr". For the data root itself it stops at once and `below` stays empty.
std::optional<DataRootFiles::Place> DataRootFiles::place_of(const fs::path& folder) {
  if (!root_.has_value()) return std::nullopt;
  const std::string key = folder.native();
  if (auto it = places_.find(key); it != places_.end()) return it->second;
  std::optional<Place> place;
  std::error_code ec;
  // The folders are resolved through their links; the final name is kept as given, since
  // it is the name that would be read or written in that folder.
  const fs::path resolved = fs::weakly_canonical(folder, ec);
  if (!ec) {
    std::string below;
    for (fs::path at = resolved;; at = at.parent_path()) {
      struct stat st {};
      if (::stat(at.c_str(), &st) == 0 && same_file(st, *root_)) {
        place = Place{std::move(below)};
        break;
      }
      // The top folder is its own parent, which ends the climb for a folder outside the data root.
      if (at == at.parent_path()) break;
      below = at.filename().string();
    }
  }
  // A folder outside the data root is remembered too, so its next path needs no second climb.
  places_.emplace(key, place);
  return place;
}

DataRootFiles::DataRootFiles(const fs::path& data_root) {
  struct stat root {};
  if (::stat(data_root.c_str(), &root) == 0) root_ = root;
  for (std::string_view name : kOwnNames) {
    struct stat st {};
    const fs::path own = data_root / name;
    // Names that do not exist yet are left out here; own_part() still recognises them by name.
    if (::stat(own.c_str(), &st) == 0) own_files_.push_back({st.st_dev, st.st_ino});
  }
}

std::optional<std::string> DataRootFiles::own_part(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  std::optional<Place> place = place_of(absolute.parent_path());
  if (!place) return std::nullopt;
  // Directly inside the data root the path's own file name is judged; deeper down, the top folder
  // that holds it.
  std::string below = place->below.empty() ? absolute.filename().string() : place->below;
  if (is_own_name(below)) return below;
  return std::nullopt;
}

bool DataRootFiles::holds(const fs::path& path) { return look_at(path).own; }

// The name decides first, which also covers files that do not exist yet. The stat then follows
// links, so a path outside the data root that leads to an own file is found by its identity.
DataRootFiles::Look DataRootFiles::look_at(const fs::path& path) {
  if (own_part(path)) return Look{.own = true, .size = 0};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Look{.own = false, .size = 0};
  const bool own = std::any_of(own_files_.begin(), own_files_.end(), [&](const auto& file) {
    return file.first == st.st_dev && file.second == st.st_ino;
  });
  return Look{.own = own, .size = static_cast<int64_t>(st.st_size)};
}

std::optional<std::string> own_part(const fs::path& data_root, const fs::path& path) {
  return DataRootFiles(data_root).own_part(path);
}

std::optional<std::string> same_as_own_file(const fs::path& data_root, const struct stat& opened) {
  return same_as_one_of(data_root, kOwnNames, opened);
}

std::optional<std::string> same_as_protected_file(const fs::path& data_root,
                                                  const struct stat& opened) {
  return same_as_one_of(data_root, kProtectedNames, opened);
}

Error own_file_error(std::string_view name) {
  return Error::coded("file_protected",
                      std::string(name) + " belongs to the application's own data");
}

bool is_data_root_file(const fs::path& data_root, const fs::path& path) {
  return DataRootFiles(data_root).holds(path);
}

}  // namespace tess::store
