// Turning bytes of an undeclared encoding into UTF-8 text without ever failing. The
// decoders follow the WHATWG Encoding Standard: malformed input becomes U+FFFD, each
// decoder's own rules deciding how many bytes one replacement stands for.
#pragma once

#include <string>
#include <string_view>

namespace tess::parsing {

// Valid UTF-8 is returned as it is (a leading byte-order mark stays as U+FEFF). Otherwise
// EF BB BF selects UTF-8, FF FE UTF-16LE and FE FF UTF-16BE (the mark skipped), and
// anything else is read as GB18030.
std::string decode_text_bytes(std::string_view bytes);

// The RTF rule: a UTF-8 mark (with at least one byte after it) or a UTF-16 mark selects
// that decoder for the rest; everything else is windows-1252, valid UTF-8 included.
std::string decode_rtf_bytes(std::string_view bytes);

std::string decode_utf8(std::string_view bytes);
std::string decode_utf16(std::string_view bytes, bool big_endian);
std::string decode_gb18030(std::string_view bytes);
std::string decode_windows_1252(std::string_view bytes);

}  // namespace tess::parsing
