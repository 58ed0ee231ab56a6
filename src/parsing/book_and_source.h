// Text of EPUB books, RTF documents and TeX sources. Like the Office readers, each gives
// the whole document as one string; none of them tracks structure (no reading order, no
// RTF groups, no TeX macros), so the results keep some markup by design.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace tess::parsing {

// Every .xhtml/.html/.htm part in archive order, decoded, joined, then tags stripped and
// entities decoded. Errors: "cannot open zip archive: ...", "invalid zip archive: ...",
// the archive reader's text alone, "part_too_large: ...".
Result<std::string> epub_to_text(const std::filesystem::path& path);

// Control words, hexadecimal escapes, escaped symbols and braces become spaces; runs of
// blanks collapse; line breaks stay. Errors: "cannot open rtf: ..." (also for a file past
// the size limit).
Result<std::string> rtf_to_text(const std::filesystem::path& path);

// Comments stripped, single-argument commands replaced by their argument, other command
// words by a space. Errors: the file-system text alone, or "file_too_large: ...".
Result<std::string> tex_to_text(const std::filesystem::path& path);

}  // namespace tess::parsing
