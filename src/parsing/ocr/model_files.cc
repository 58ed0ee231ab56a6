#include "parsing/ocr/model_files.h"

#include <system_error>

namespace tess::parsing::ocr {

std::optional<std::filesystem::path> find_model_file(const std::filesystem::path& folder,
                                                     std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    std::filesystem::path candidate = folder / name;
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(candidate, ec);
    if (!ec && st.type() != std::filesystem::file_type::not_found) return candidate;
  }
  return std::nullopt;
}

}  // namespace tess::parsing::ocr
