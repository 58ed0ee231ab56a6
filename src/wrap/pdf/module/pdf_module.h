// The boundary between the PDF wrapper and libtess_pdf.so, the module that holds poppler-cpp
// and its libraries (NSS, lcms, OpenJPEG...), so that they are loaded with the first PDF
// rather than at every start. Both sides are built together; only our own types cross, and a
// function that can fail returns a Result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace tess::pdf {

struct PdfModule {
  static constexpr std::uint32_t kAbi = 2;  // one more at every change of this table
  std::uint32_t abi;
  // The UTF-8 text of each page of the document at `path`, in page order; none for a
  // document locked by a user password. The error is "not a readable PDF document".
  Result<std::vector<std::string>> (*page_texts)(const std::string& path);
};

}  // namespace tess::pdf

// The one symbol the module exports.
extern "C" const tess::pdf::PdfModule* tess_pdf_module();
