/*
 * Turns an RTF file into plain text by decoding its bytes and blanking control words, escapes and
 * braces, without parsing the document's structure.
 */
#include "parsing/book_and_source.h"
#include "parsing/read_limits.h"
#include "parsing/text_decoding.h"
#include "wrap/regex/regex.h"

namespace tess::parsing {

Result<std::string> rtf_to_text(const std::filesystem::path& path) {
  Result<std::string> bytes = read_file_capped(path, kMaxTextFileBytes);
  if (!bytes.ok()) return Error::text("cannot open rtf: " + bytes.error().message());
  const std::string text = decode_rtf_bytes(*bytes);
  // Groups are not tracked: font tables, colour tables and style sheets leave their text.
  static const regex::Pattern kControl =
      regex::Pattern::must_compile(R"(\\[a-zA-Z]+-?[0-9]*[ ]?|\\'[0-9a-fA-F]{2}|\\[\\{}])");
  static const regex::Pattern kBrace = regex::Pattern::must_compile(R"([{}])");
  static const regex::Pattern kBlanks = regex::Pattern::must_compile(R"([ \t]+)");
  // Controls go first: were braces blanked before them, an escaped \{ would leave its backslash
  // behind. Blanks go last to merge the inserted spaces.
  return kBlanks.replace_all(kBrace.replace_all(kControl.replace_all(text, " "), " "), " ");
}

}  // namespace tess::parsing
