// HTML and XML documents through the whole route (decoding, tags, entities, pages).
#include "fuzz_check.h"
#include "fuzz_input_file.h"
#include "parsing/markup.h"
#include "parsing/parse_document.h"

// The bytes go in twice: straight through the two text functions, whose result is dropped, then as
// a file under each extension through parse_document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tess::parsing::decode_xml_entities(tess::parsing::html_to_text(bytes));
  for (const char* extension : {"html", "xml"}) {
    const auto path = tess::fuzz::write_input(data, size, extension);
    const auto pages = tess::parsing::parse_document(path, false, std::nullopt);
    // An error is an accepted outcome; only returned pages are checked.
    if (pages.ok()) {
      for (const auto& page : *pages) tess::fuzz::check_utf8(page.text, extension);
    }
  }
  return 0;
}
