/*
 * Finds the first usable name from a list in a folder, and loads such a file whole into a string.
 * The search opens nothing, so a directory or FIFO under a listed name is returned as found and
 * refused only when it is read.
 */
#include "parsing/ocr/model_files.h"

#include <system_error>

#include "base/fd.h"

namespace tess::parsing::ocr {

std::optional<std::filesystem::path> find_model_file(const std::filesystem::path& folder,
                                                     std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    std::filesystem::path candidate = folder / name;
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(candidate, ec);
    // A candidate whose status fails, for example on a denied folder, is passed over like a
    // missing one.
    if (!ec && st.type() != std::filesystem::file_type::not_found) return candidate;
  }
  return std::nullopt;
}

Result<std::string> read_model_file(const std::filesystem::path& path) {
  Result<Fd> fd = open_regular_file(path);
  if (!fd.ok()) return Error::text(path.string() + ": " + fd.error().message());
  Result<std::string> bytes = read_all(
      fd->get(), kMaxModelFileBytes,
      Error::text("the file is larger than " + std::to_string(kMaxModelFileBytes >> 30) + " GiB"));
  if (!bytes.ok()) return Error::text(path.string() + ": " + bytes.error().message());
  return bytes;
}

}  // namespace tess::parsing::ocr
