// Text of the Office Open XML kinds: word-processing documents, presentations and
// workbooks. Each reader opens the ZIP container, takes the XML parts it needs and pulls
// the text out with literal replacements and patterns; no XML parser is involved. The
// result is one string for the whole document, cut into pages by the caller.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "parsing/zip_parts.h"

namespace tess::parsing {

// The body "word/document.xml": paragraph ends become line feeds, tab ends tabs, every
// other tag a line feed (so each run stands on its own line), entities decoded.
// Errors: "cannot open docx: ...", "invalid docx: ...", "docx missing word/document.xml",
// "read docx failed: ...", "part_too_large: ...".
Result<std::string> docx_to_text(const std::filesystem::path& path);

// The text runs of every part named slide*.xml (slides, layouts, masters) in archive
// order, one line per run. Errors: "cannot open zip archive: ...", "invalid zip archive:
// ...", the archive reader's text alone, "part_too_large: ...".
Result<std::string> pptx_to_text(const std::filesystem::path& path);

// Per worksheet in archive order: "# " and the sheet's name, then one line per text cell
// (shared strings, inline strings, text formula results), then an empty line. Numbers,
// booleans and errors give no text. Errors: "cannot open xlsx: ...", "invalid xlsx: ...",
// the archive reader's text alone, "part_too_large: ...", or extraction_stopped() once
// `stop` (asked between sheets and every few thousand cells) answers true.
Result<std::string> xlsx_to_text(const std::filesystem::path& path, const StopCheck& stop = {});

}  // namespace tess::parsing
