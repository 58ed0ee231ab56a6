// The three Office Open XML readers over the same container bytes.
#include "fuzz_check.h"
#include "fuzz_input_file.h"
#include "parsing/ooxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One file serves all three readers, so each also meets containers meant for the other two.
  const auto path = tess::fuzz::write_input(data, size, "zip");
  // A refusal is accepted; only text that is returned has to be valid UTF-8.
  if (auto text = tess::parsing::docx_to_text(path); text.ok()) {
    tess::fuzz::check_utf8(*text, "docx_to_text");
  }
  if (auto text = tess::parsing::pptx_to_text(path); text.ok()) {
    tess::fuzz::check_utf8(*text, "pptx_to_text");
  }
  if (auto text = tess::parsing::xlsx_to_text(path); text.ok()) {
    tess::fuzz::check_utf8(*text, "xlsx_to_text");
  }
  return 0;
}
