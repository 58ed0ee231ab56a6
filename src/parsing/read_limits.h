// Size limits that keep a hostile or runaway file from exhausting memory. Files and parts
// are read whole, so each read stops with a clear error once it passes its limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace tess::parsing {

// A plain-text, markup, RTF or TeX file.
inline constexpr uint64_t kMaxTextFileBytes = 64ull << 20;
// One decompressed part of a ZIP container (a DOCX body, a slide, a sheet, an EPUB chapter),
// the joined parts of a presentation or book and the text of a workbook; also an image
// handed to OCR.
inline constexpr uint64_t kMaxPartBytes = 256ull << 20;

// Reads the whole file. Errors: the operating system's text (e.g. "No such file or
// directory"), or "file_too_large: The file is larger than N MiB" past `max_bytes`.
Result<std::string> read_file_capped(const std::filesystem::path& path, uint64_t max_bytes);

// "file_too_large: The file is larger than N MiB" / the text used for a part.
Error file_too_large(uint64_t max_bytes);
std::string part_too_large_text(uint64_t max_bytes);

}  // namespace tess::parsing
