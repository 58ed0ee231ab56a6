// The PDF text layer: any bytes give pages of valid UTF-8 or an error, never a crash.
#include "fuzz_check.h"
#include "fuzz_input_file.h"
#include "parsing/parse_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = tess::fuzz::write_input(data, size, "pdf");
  const auto pages = tess::parsing::pdf_pages(path);
  if (pages.ok()) {
    for (const auto& page : *pages) tess::fuzz::check_utf8(page.text, "pdf_pages");
  }
  return 0;
}
