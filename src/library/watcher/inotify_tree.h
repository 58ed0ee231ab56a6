// The folder side of the inotify notifier, apart from the descriptors and the reader thread
// so that it can be tested with records made by hand: which watch stands for which folder,
// and which paths one read of records names. New folders get watches and report their
// files; folders moved away lose theirs; after an overflow of the kernel's queue the whole
// tree is walked again and every file reported. Symbolic links below the root are neither
// followed nor reported. Used by one thread at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace tess::library {

// The two inotify calls the tree makes.
class WatchOps {
 public:
  virtual ~WatchOps() = default;
  // The watch descriptor of the folder, or minus the system's error number.
  virtual int add(const std::filesystem::path& folder, bool follow_link) = 0;
  virtual void remove(int wd) = 0;
};

// One inotify record, reduced to what the tree acts on.
struct InotifyRecord {
  enum class Kind {
    kChange,          // anything that happened to an entry or to the watched folder itself
    kFolderAppeared,  // a folder created in, or moved into, the watched folder
    kFolderLeft,      // a folder moved out of the watched folder
    kWatchGone,       // the kernel dropped the watch (its folder was removed)
    kOverflow,        // records were lost
  };
  int wd = -1;
  Kind kind = Kind::kChange;
  std::string name;  // the entry's name inside the folder; empty for the folder itself
};

class InotifyTree {
 public:
  // `report` receives the problems worth a line, such as running out of watches.
  InotifyTree(WatchOps& ops, std::filesystem::path root,
              std::function<void(std::string message)> report);

  // Watches the root (a link to it is followed) and every folder below it. The error is the
  // system's message for the root; folders below it that cannot be watched are passed over.
  Status watch_root();

  // The paths the records name, in order and each once, with the files of folders that
  // appeared and, after an overflow, every file below the root.
  std::vector<std::filesystem::path> take(std::span<const InotifyRecord> records);

 private:
  bool add_folder(const std::filesystem::path& folder, bool& limit_reported);
  void add_subtree(const std::filesystem::path& top, std::vector<std::filesystem::path>* files);
  void forget_subtree(const std::filesystem::path& top);
  void rescan(std::vector<std::filesystem::path>& changed);

  WatchOps& ops_;
  const std::filesystem::path root_;
  std::function<void(std::string)> report_;
  std::unordered_map<int, std::filesystem::path> folders_;  // watch descriptor -> folder
};

}  // namespace tess::library
