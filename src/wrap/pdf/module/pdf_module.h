// The boundary between the PDF wrapper and libtess_pdf.so, the module that holds poppler-cpp
// and its libraries (NSS, lcms, OpenJPEG...), so that they are loaded with the first PDF
// rather than at every start. Both sides are built together; only our own types cross.
#pragma once

#include <string>
#include <vector>

namespace tess::pdf {

struct PageTexts {
  bool readable = false;  // poppler could load the document
  bool locked = false;    // a user password locks it; `pages` is then empty
  std::vector<std::string> pages;
};

struct PdfModule {
  // The UTF-8 text of each page of the document at `path`, in page order. Never throws.
  PageTexts (*page_texts)(const std::string& path);
};

}  // namespace tess::pdf

// The one symbol the module exports.
extern "C" const tess::pdf::PdfModule* tess_pdf_module();
