// The TeX reader over any bytes.
#include "fuzz_check.h"
#include "fuzz_input_file.h"
#include "parsing/book_and_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = tess::fuzz::write_input(data, size, "tex");
  // An error result passes; text that is returned must be valid UTF-8, or check_utf8 aborts the
  // run.
  if (auto text = tess::parsing::tex_to_text(path); text.ok()) {
    tess::fuzz::check_utf8(*text, "tex_to_text");
  }
  return 0;
}
