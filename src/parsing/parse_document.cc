/*
 * Turns a file into numbered pages: the extension picks a route, the route's reader extracts the
 * text, and paginate_text cuts it, except for PDFs, which keep their own pages, and images, which
 * become one page. Text and markup files are read before any check on the path; the other kinds
 * first pass the checks for existence, known kind and regular file, in that order. Failures travel
 * back as a Result, and those of the text readers pass through unchanged.
 */
#include "parsing/parse_document.h"

#include <sys/stat.h>

#include <utility>

#include "base/fd.h"
#include "base/unicode_space.h"
#include "parsing/book_and_source.h"
#include "parsing/markup.h"
#include "parsing/ooxml.h"
#include "parsing/paginate.h"
#include "parsing/read_limits.h"
#include "parsing/text_decoding.h"
#include "wrap/icu/icu.h"
#include "wrap/pdf/pdf.h"

namespace tess::parsing {
namespace {

// Takes the reader's Result by value, so a call can be wrapped directly; on failure the error is
// moved on and nothing is cut.
Result<std::vector<PageText>> paginated(Result<std::string> text) {
  if (!text.ok()) return std::move(text).error();
  return paginate_text(*text);
}

std::vector<PageText> text_pages(const std::string& bytes, bool markup) {
  std::string text = decode_text_bytes(bytes);
  // The second decoding comes after the tags are gone, so a '<' it produces cannot be mistaken for
  // markup. Text escaped twice, such as "&amp;lt;", thus ends up as "<".
  if (markup) text = decode_xml_entities(html_to_text(text));
  return paginate_text(text);
}

Result<std::vector<PageText>> plain_text(const std::filesystem::path& path, bool markup) {
  TESS_ASSIGN_OR_RETURN(const std::string bytes, read_file_capped(path, kMaxTextFileBytes));
  return text_pages(bytes, markup);
}

Result<std::vector<PageText>> legacy_doc(const std::filesystem::path& path, const ParseEnv& env) {
  // Without a converter table in `env` the overload for this machine is used. The stop check
  // reaches the conversion but not the docx reader that follows, which takes none.
  Result<std::filesystem::path> docx =
      env.converter ? convert_legacy_doc(path, *env.converter, env.should_stop)
                    : convert_legacy_doc(path, env.should_stop);
  if (!docx.ok()) return std::move(docx).error();
  return paginated(docx_to_text(*docx));
}

}  // namespace

Error image_ocr_disabled() {
  return Error::coded(
      "image_ocr_disabled",
      "Image documents require OCR (Settings \u2192 Retrieval & Embedding \u2192 OCR "
      "Text Recognition)");
}

std::string extension_key(const std::filesystem::path& path) {
  return icu::to_lower(raw_extension(path));
}

Result<std::vector<PageText>> pdf_pages(const std::filesystem::path& path) {
  Result<std::vector<std::string>> texts = pdf::page_texts(path);
  if (!texts.ok()) return Error::text("pdf parse failed: " + texts.error().message());
  std::vector<PageText> pages;
  for (size_t i = 0; i < texts->size(); ++i) {
    const std::string_view trimmed = trim_white_space((*texts)[i]);
    // The number comes from the position in the file, before blank pages are left out: texts for
    // pages 1 and 3 with an empty page 2 give the numbers 1 and 3.
    if (!trimmed.empty()) pages.push_back({static_cast<uint32_t>(i + 1), std::string(trimmed)});
  }
  if (pages.empty()) {
    return Error::coded("pdf_scanned_or_encrypted",
                        "No text layer extracted (the file may be scanned or encrypted)");
  }
  return pages;
}

Result<std::vector<PageText>> ocr_image_file(const std::filesystem::path& path,
                                             const std::filesystem::path& ocr_dir,
                                             const OcrRunner& run_ocr,
                                             const std::function<bool()>& stop) {
  Result<std::string> bytes = read_file_capped(path, kMaxPartBytes);
  if (!bytes.ok()) return Error::text("cannot read image: " + bytes.error().message());
  // The bytes are moved into the runner, which owns them from here on. `run_ocr` must not be
  // empty, since calling an empty std::function throws; parse_document checks this before it
  // calls.
  TESS_ASSIGN_OR_RETURN(const std::string text, run_ocr(std::move(*bytes), ocr_dir, stop));
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return Error::coded("ocr_empty", "OCR succeeded but no text was detected");
  return std::vector<PageText>{{1, std::string(trimmed)}};
}

Result<std::vector<PageText>> parse_document(const std::filesystem::path& path, bool ocr_enabled,
                                             const std::optional<std::filesystem::path>& ocr_dir,
                                             const ParseEnv& env) {
  const std::optional<DocKind> kind = doc_kind_of(path);
  // A text file is read at once: its read refuses what is not a regular file by itself, on
  // the opened descriptor. Only when that fails do the checks below run, for their errors.
  if (kind && (kind->route == DocRoute::kPlainText || kind->route == DocRoute::kMarkup)) {
    // A failure here is not returned but falls through, so that a missing file is reported as
    // "file_not_found" and not with the text of the failed read.
    if (Result<std::string> bytes = read_file_capped(path, kMaxTextFileBytes); bytes.ok()) {
      return text_pages(*bytes, kind->route == DocRoute::kMarkup);
    }
  }
  struct stat st {};
  // This stands before the check of the kind, so a missing file with an unknown extension is
  // reported as missing.
  if (::stat(path.c_str(), &st) != 0) return Error::text("file_not_found");
  if (!kind) return Error::text("unsupported_type: ." + extension_key(path));
  // Each reader opens the file through open_regular_file too; this refuses a FIFO or a
  // device before a converter or OCR is even started on it.
  TESS_TRY(require_regular_file(st.st_mode));

  switch (kind->route) {
    case DocRoute::kPlainText:
      // Reached after the first read has failed and the checks have passed, for example when the
      // file is over the size limit. Reading again yields the error to return.
      return plain_text(path, false);
    case DocRoute::kMarkup:
      return plain_text(path, true);
    case DocRoute::kPdf:
      return pdf_pages(path);
    case DocRoute::kDocx:
      return paginated(docx_to_text(path));
    case DocRoute::kXlsx:
      return paginated(xlsx_to_text(path, env.should_stop));
    case DocRoute::kPptx:
      return paginated(pptx_to_text(path));
    case DocRoute::kEpub:
      return paginated(epub_to_text(path));
    case DocRoute::kRtf:
      return paginated(rtf_to_text(path));
    case DocRoute::kTex:
      return paginated(tex_to_text(path));
    case DocRoute::kLegacyDoc:
      return legacy_doc(path, env);
    case DocRoute::kImage:
      // The setting, the folder and the engine are all needed, and lacking any one of them gives
      // the same error.
      if (!ocr_enabled || !ocr_dir || !env.run_ocr) return image_ocr_disabled();
      return ocr_image_file(path, *ocr_dir, env.run_ocr, env.should_stop);
  }
  // The switch has no default label, which lets a compiler warn when a new route has no case. This
  // return covers a value that matches none.
  return Error::text("unsupported_type: ." + extension_key(path));
}

}  // namespace tess::parsing
