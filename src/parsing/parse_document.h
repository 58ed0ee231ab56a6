// Text extraction by document kind: the one entry point the index run calls for every
// document, on a blocking worker thread. The kind comes from the extension alone; each
// route's errors are plain strings that the caller stores as the document's error.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "parsing/core/doc_kinds.h"
#include "parsing/legacy_doc.h"

namespace tess::parsing {

// Recognises the text of one image's bytes with the models in the OCR folder; gives the
// recognised lines joined by LF or an error string. The last argument is the document's
// stop check, asked while the image is decoded and read.
using OcrRunner = std::function<Result<std::string>(std::string image_bytes,
                                                    const std::filesystem::path& ocr_dir,
                                                    const std::function<bool()>& stop)>;

// What the routes need from outside: the OCR engine (absent while none is linked in, in
// which case images answer as with OCR off) and the converter table for .doc files (this
// machine's when absent).
struct ParseEnv {
  OcrRunner run_ocr;
  std::optional<ConverterPlatform> converter;
  // Asked while a long extraction runs; true gives it up with "extraction_stopped: ...".
  std::function<bool()> should_stop;
};

// The pages of the document at `path`, in ascending page order. Errors (besides those of
// the readers, passed on unchanged): "file_not_found", "unsupported_type: .<ext>", the OS
// text of an unreadable text file, "file_too_large: ...", "pdf parse failed: ...",
// "pdf_scanned_or_encrypted: ...", "image_ocr_disabled: ...", "cannot read image: ...",
// "ocr_empty: ...".
Result<std::vector<PageText>> parse_document(const std::filesystem::path& path, bool ocr_enabled,
                                             const std::optional<std::filesystem::path>& ocr_dir,
                                             const ParseEnv& env = {});

// The extension key: the raw extension lower-cased with full Unicode case mapping; empty
// for no extension or one that is not valid UTF-8.
std::string extension_key(const std::filesystem::path& path);

// PDF pages with text, trimmed, numbered by their place in the document (gaps where a
// page has no text).
Result<std::vector<PageText>> pdf_pages(const std::filesystem::path& path);

// One page holding the trimmed recognised text of the image; `stop` goes to the runner.
Result<std::vector<PageText>> ocr_image_file(const std::filesystem::path& path,
                                             const std::filesystem::path& ocr_dir,
                                             const OcrRunner& run_ocr,
                                             const std::function<bool()>& stop = {});

// The error of an image document while OCR is off or unavailable.
Error image_ocr_disabled();

}  // namespace tess::parsing
