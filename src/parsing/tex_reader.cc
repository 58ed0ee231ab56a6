/*
 * Extracts the readable text of a TeX file: the bytes are decoded, comments are cut line by line,
 * and two passes then take out the commands. Comments go first, since a brace or command inside
 * one could otherwise join a match.
 */
#include "parsing/book_and_source.h"
#include "parsing/read_limits.h"
#include "parsing/text_decoding.h"
#include "wrap/regex/regex.h"

namespace tess::parsing {
namespace {

// Drops a line's comment. A backslash escapes the character after it (so "\%" and the
// "%" after "\\" start no comment); a backslash at the very end keeps a space after it.
std::string strip_comment(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool after_escape = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      out.push_back(c);
      if (i + 1 < line.size()) {
        // The escaped character is copied unexamined, whole when it is multi-byte.
        size_t j = i + 1;
        do {
          out.push_back(line[j]);
          ++j;
        } while (j < line.size() && (static_cast<unsigned char>(line[j]) & 0xC0) == 0x80);
        // Stops on the last byte copied, as the loop's increment moves past it.
        i = j - 1;
      } else {
        out.push_back(' ');
      }
      after_escape = true;
      continue;
    }
    if (c == '%' && !after_escape) break;
    out.push_back(c);
    after_escape = false;
  }
  return out;
}

}  // namespace

Result<std::string> tex_to_text(const std::filesystem::path& path) {
  TESS_ASSIGN_OR_RETURN(const std::string bytes, read_file_capped(path, kMaxTextFileBytes));
  const std::string text = decode_text_bytes(bytes);

  std::string joined;
  joined.reserve(text.size());
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    // The newline goes before each line but the first, so "a\nb\n" becomes "a\nb".
    if (!first) joined.push_back('\n');
    joined += strip_comment(line);
    first = false;
    pos = last ? text.size() : end + 1;
  }

  // An argument may hold no braces, so only the innermost command matches: \textbf{\emph{x}}
  // becomes \textbf{x}, and the second pass makes that " {x}".
  static const regex::Pattern kCommandWithArgument =
      regex::Pattern::must_compile(R"(\\[a-zA-Z]+\*?(\[[^\]]*\])?\{([^{}]*)\})");
  static const regex::Pattern kCommand = regex::Pattern::must_compile(R"(\\[a-zA-Z]+\*?)");
  std::string replaced;
  replaced.reserve(joined.size());
  size_t copied = 0;
  kCommandWithArgument.for_each_match(joined, [&](const regex::Match& m) {
    // The match is a view into `joined`, so the pointer difference is its offset.
    const size_t begin = static_cast<size_t>(m.whole.data() - joined.data());
    replaced.append(joined, copied, begin - copied);
    replaced.append(m.group(2));
    copied = begin + m.whole.size();
  });
  // Adds the text after the last match, or all of it when nothing matched.
  replaced.append(joined, copied, std::string::npos);
  return kCommand.replace_all(replaced, " ");
}

}  // namespace tess::parsing
