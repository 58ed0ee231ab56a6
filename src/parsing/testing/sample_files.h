// Sample files of the parsing tests: ZIP and PDF files built byte by byte, so each case
// controls entry order, names and content exactly, and the samples Debian packages install.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/temp_dir.h"

namespace tess::parsing::testing {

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
