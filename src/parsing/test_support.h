// Helpers for the parsing tests: a fresh temporary folder per test, files written into
// it, and ZIP and PDF files built byte by byte, so each case controls entry order, names
// and content exactly.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tess::parsing::testing {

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

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

struct ZipEntry {
  std::string name;  // raw bytes; a name ending in "/" is a folder
  std::string data;
};
// Writes an archive of stored (uncompressed) entries in the given order.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Writes a PDF with one page per text; an empty text makes a page without any text.
void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& page_texts);

// A sample file installed by a Debian package, or empty when it is absent.
std::filesystem::path installed_sample(std::string_view path);

}  // namespace tess::parsing::testing
