// A fresh folder under the system's temporary folder for one test, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/ids.h"

namespace tess::store::testing {

// Owns a folder with a random name, so that tests running side by side do not share one. It cannot
// be copied, since two owners would each remove the same folder.
class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() / ("tess-store-" + random_uuid_simple())) {
    std::filesystem::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // With an error code a failed removal is ignored instead of throwing a filesystem error out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  // An ofstream does not create missing folders, so they are made first.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tess::store::testing
