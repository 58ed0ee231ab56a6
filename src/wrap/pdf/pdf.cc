#include "wrap/pdf/pdf.h"

#include <string>

#include "base/fd.h"
#include "base/shared_library.h"
#include "wrap/pdf/module/pdf_module.h"

namespace tess::pdf {
namespace {

// Loaded with the first PDF and kept for the process. The error is "pdf_unavailable:
// libtess_pdf.so could not be loaded: ..." (or "... has no tess_pdf_module").
Result<const PdfModule*> load_module() {
  static const Result<const PdfModule*> loaded =
      load_module_table<PdfModule>("libtess_pdf.so", "tess_pdf_module", "pdf_unavailable");
  return loaded;
}

}  // namespace

Result<std::vector<std::string>> page_texts(const std::filesystem::path& path) {
  // Poppler gives no reason for a failed load; opening the file first tells a missing or
  // unreadable file apart from a damaged one. Poppler then opens the very file checked
  // here through the descriptor's name, not whatever the path names by then.
  TESS_ASSIGN_OR_RETURN(const Fd fd, open_regular_file(path));
  TESS_ASSIGN_OR_RETURN(const PdfModule* module, load_module());
  return module->page_texts("/proc/self/fd/" + std::to_string(fd.get()));
}

}  // namespace tess::pdf
