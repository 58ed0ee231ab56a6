// The one temporary folder of the tests, and the two file shortcuts every area's tests use.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tess::testing {

// A fresh folder "tess-XXXXXX" under the system's temporary folder, made for one test and
// removed with everything in it when the object goes, even when the test took away the
// owner's rights on it. Throws std::runtime_error when the folder cannot be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` as the whole file, making its parent folders first. Throws
// std::runtime_error when the file cannot be written.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace tess::testing
