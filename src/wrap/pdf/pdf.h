// PDF text layer over poppler-cpp: the text of every page in page order. The document is
// read by the library from the file; nothing of poppler shows in this header. poppler sits
// in libtess_pdf.so, loaded by the first call, so a start never maps it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace tess::pdf {

// The UTF-8 text of each page, in page order; a page without text gives an empty string.
// A document locked by a user password gives an empty list. Errors: the operating
// system's text when the file cannot be opened, "not a readable PDF document" otherwise,
// "pdf_unavailable: libtess_pdf.so could not be loaded: ..." when the module is missing.
Result<std::vector<std::string>> page_texts(const std::filesystem::path& path);

}  // namespace tess::pdf
