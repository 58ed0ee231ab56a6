/*
 * Classifies a path by looking up its extension in one constant table. The extension is cut from
 * the last path component, folded to lower-case ASCII and compared with the rows in turn; the
 * support check and the label both rest on that lookup. Nothing here opens a file or changes
 * state, so calls may come in any order and from several threads.
 */
#include "parsing/core/doc_kinds.h"

#include <array>

#include "base/ascii.h"
#include "base/utf8.h"

namespace tess::parsing {
namespace {

using enum DocRoute;

// Extensions must be lower-case ASCII, because the folded key is compared byte for byte and the
// first equal row wins. The size has to change with the rows: too many do not compile, too few
// leave empty entries at the end. Label and route are independent: "doc" and "docx" share "DOC"
// but are extracted differently.
constexpr std::array<DocKind, 55> kKinds = {{
    {"pdf", "PDF", kPdf},           {"md", "MD", kPlainText},     {"markdown", "MD", kPlainText},
    {"txt", "TXT", kPlainText},     {"docx", "DOC", kDocx},       {"doc", "DOC", kLegacyDoc},
    {"rtf", "RTF", kRtf},           {"epub", "EPUB", kEpub},      {"csv", "CSV", kPlainText},
    {"tsv", "CSV", kPlainText},     {"json", "JSON", kPlainText}, {"xlsx", "XLSX", kXlsx},
    {"pptx", "PPTX", kPptx},        {"html", "HTML", kMarkup},    {"htm", "HTML", kMarkup},
    {"xml", "XML", kMarkup},        {"yml", "CFG", kPlainText},   {"yaml", "CFG", kPlainText},
    {"toml", "CFG", kPlainText},    {"ini", "CFG", kPlainText},   {"cfg", "CFG", kPlainText},
    {"sql", "SQL", kPlainText},     {"py", "CODE", kPlainText},   {"js", "CODE", kPlainText},
    {"jsx", "CODE", kPlainText},    {"ts", "CODE", kPlainText},   {"tsx", "CODE", kPlainText},
    {"java", "CODE", kPlainText},   {"kt", "CODE", kPlainText},   {"c", "CODE", kPlainText},
    {"h", "CODE", kPlainText},      {"cpp", "CODE", kPlainText},  {"hpp", "CODE", kPlainText},
    {"cs", "CODE", kPlainText},     {"go", "CODE", kPlainText},   {"rs", "CODE", kPlainText},
    {"rb", "CODE", kPlainText},     {"php", "CODE", kPlainText},  {"sh", "CODE", kPlainText},
    {"bash", "CODE", kPlainText},   {"zsh", "CODE", kPlainText},  {"css", "CODE", kPlainText},
    {"scss", "CODE", kPlainText},   {"less", "CODE", kPlainText}, {"vue", "CODE", kPlainText},
    {"svelte", "CODE", kPlainText}, {"tex", "TEX", kTex},         {"ipynb", "JSON", kPlainText},
    {"png", "IMG", kImage},         {"jpg", "IMG", kImage},       {"jpeg", "IMG", kImage},
    {"webp", "IMG", kImage},        {"tif", "IMG", kImage},       {"tiff", "IMG", kImage},
    {"bmp", "IMG", kImage},
}};

// The table holds ASCII only, so a full Unicode lower-casing of the extension can equal
// an entry only through characters that lower-case to a single ASCII letter: A-Z and
// U+212A KELVIN SIGN (to "k"). Every other non-ASCII character (U+0130 included, which
// becomes "i" plus a combining dot) keeps a non-ASCII result, so it never matches.
// Returns the folded key, or nullopt when no table entry can match.
std::optional<std::string> ascii_fold(std::string_view ext) {
  std::string out;
  out.reserve(ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    const auto b = static_cast<unsigned char>(ext[i]);
    if (b < 0x80) {
      out.push_back(ascii_lower(ext[i]));
    } else if (ext.substr(i, 3) == "\xE2\x84\xAA") {
      // The sign takes three bytes; the loop's own step skips one and this skips the other two, so
      // KELVIN SIGN plus "T" folds to "kt". Near the end substr just returns fewer bytes, which
      // cannot match.
      out.push_back('k');
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// The span points into a table with static storage, so it stays valid for the whole run.
std::span<const DocKind> doc_kinds() { return kKinds; }

std::string raw_extension(const std::filesystem::path& path) {
  // A view into the path's own string, copied only on return. Trailing slashes are dropped first,
  // so "a.pdf/" gives "pdf"; a lone "/" is kept and leads to an empty name.
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name == "." || name == "..") return {};
  // The last dot decides: "archive.tar.gz" gives "gz" and "..pdf" gives "pdf", while ".bashrc" has
  // its only dot at position 0 and gives nothing.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return std::string(ext);
}

std::optional<DocKind> doc_kind_of(const std::filesystem::path& path) {
  const std::string ext = raw_extension(path);
  if (ext.empty()) return std::nullopt;
  const std::optional<std::string> key = ascii_fold(ext);
  if (!key) return std::nullopt;
  for (const DocKind& kind : kKinds) {
    // Returned by value; its string views refer to literals, so the copy can be kept.
    if (kind.ext == *key) return kind;
  }
  return std::nullopt;
}

bool is_supported_ext(const std::filesystem::path& path) { return doc_kind_of(path).has_value(); }

std::string doc_type_label(const std::filesystem::path& path) {
  const std::optional<DocKind> kind = doc_kind_of(path);
  // An unknown extension gets the same label as a real "txt" file, so the label cannot tell
  // whether a file is supported.
  return std::string(kind ? kind->label : "TXT");
}

}  // namespace tess::parsing
