// Every decoder turns any bytes into valid UTF-8.
#include "fuzz_check.h"
#include "parsing/text_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tess::parsing;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Each decoder gets the same bytes whatever their encoding and has no error result, so malformed
  // input must still yield valid UTF-8.
  tess::fuzz::check_utf8(decode_text_bytes(bytes), "decode_text_bytes");
  tess::fuzz::check_utf8(decode_rtf_bytes(bytes), "decode_rtf_bytes");
  tess::fuzz::check_utf8(decode_utf8(bytes), "decode_utf8");
  // Both byte orders: 41 00 is U+0041 in little endian, U+4100 in big endian.
  tess::fuzz::check_utf8(decode_utf16(bytes, false), "decode_utf16 le");
  tess::fuzz::check_utf8(decode_utf16(bytes, true), "decode_utf16 be");
  tess::fuzz::check_utf8(decode_gb18030(bytes), "decode_gb18030");
  tess::fuzz::check_utf8(decode_windows_1252(bytes), "decode_windows_1252");
  return 0;
}
