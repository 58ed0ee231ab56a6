// The files the program keeps in its data root: the database with its journal files, the
// vault, the device id, the preferences, the start-up and migration markers, the OCR models
// and the files made beside them (temporary copies, backups, locks). The plain file
// commands never read or write them, and no index run takes them as documents, however
// they are reached: by their own path, through a symbolic or hard link, or by a folder that
// holds the data root.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tess::store {

// "vault.key", "secrets.enc", "tessaloom.db" and its "-wal", "-shm" and "-journal" files:
// what no plain file command may read or replace, compared exactly.
bool is_protected_name(std::string_view name);

// A name directly inside the data root that belongs to the program: one of its files or
// folders, that name with a suffix after ".", "-" or "~" ("vault.key.tmp", "secrets.enc.bak",
// "tessaloom.db-wal"), a hidden temporary copy of one (".secrets.enc.<id>.tmp"), or one of
// the names of its database backups, staging folders and locks ("tessaloom.corrupt-...",
// ".tessaloom-...").
bool is_own_name(std::string_view name);

// The own name under which `path` lies when it is inside the data root (the folders are
// compared by device and inode, so another spelling of the data root counts): the file's
// own name directly inside it, or the own folder that holds it. Nothing otherwise.
std::optional<std::string> own_part(const std::filesystem::path& data_root,
                                    const std::filesystem::path& path);

// The name of the data root's file that `opened` (the stat of an opened file) is the same
// file as, by device and inode: a hard link elsewhere is still that file. The protected
// form looks only at the vault and the database files.
std::optional<std::string> same_as_own_file(const std::filesystem::path& data_root,
                                            const struct stat& opened);
std::optional<std::string> same_as_protected_file(const std::filesystem::path& data_root,
                                                  const struct stat& opened);

// "file_protected: {name} belongs to the application's own data".
Error own_file_error(std::string_view name);

// Either test above, for a path whose file is not open: the stat follows links.
bool is_data_root_file(const std::filesystem::path& data_root, const std::filesystem::path& path);

// The same tests for many paths in a row (an index run's list, a mounted folder's files):
// the data root and its files are looked up once, when it is made, and each folder of the
// paths once, at its first path. For one thread; made per list, so it never goes stale.
class DataRootFiles {
 public:
  explicit DataRootFiles(const std::filesystem::path& data_root);

  // What own_part(data_root, path) gives.
  std::optional<std::string> own_part(const std::filesystem::path& path);
  // What is_data_root_file(data_root, path) gives.
  bool holds(const std::filesystem::path& path);

  // holds(path), with the file's length as that look found it (0 when its metadata cannot
  // be read), for a caller that records the length too.
  struct Look {
    bool own = false;
    int64_t size = 0;
  };
  Look look_at(const std::filesystem::path& path);

 private:
  // Where a folder lies inside the data root: the name directly inside the data root that
  // holds it, or empty for the data root itself.
  struct Place {
    std::string below;
  };
  // Keyed by the folder as given; nullopt for a folder outside the data root.
  std::optional<Place> place_of(const std::filesystem::path& folder);

  std::optional<struct stat> root_;
  std::vector<std::pair<dev_t, ino_t>> own_files_;  // device and inode of each existing one
  std::unordered_map<std::string, std::optional<Place>> places_;
};

}  // namespace tess::store
