// The document kinds the system reads: the 55 supported extensions, the type label stored
// with every document and the extraction route of each kind. Decisions are taken on the
// file name's extension alone; content is never sniffed. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tess::parsing {

// One extracted page. Page numbers count from 1 and ascend within a document; PDF pages
// without text leave gaps. `text` is UTF-8.
struct PageText {
  uint32_t page = 0;
  std::string text;

  bool operator==(const PageText&) const = default;
};

// How a kind's text is extracted.
enum class DocRoute {
  kPlainText,  // decode the bytes, cut into pages
  kMarkup,     // html, htm, xml: decode, strip tags, decode entities, cut into pages
  kPdf,
  kDocx,
  kXlsx,
  kPptx,
  kEpub,
  kRtf,
  kTex,
  kLegacyDoc,  // converted to DOCX first
  kImage,      // OCR
};

struct DocKind {
  std::string_view ext;    // lower-case, without the dot
  std::string_view label;  // "PDF", "CODE", ...
  DocRoute route;
};

// The 55 supported kinds in their fixed order (pdf first, bmp last).
std::span<const DocKind> doc_kinds();

// The raw extension of the path's final component as UTF-8: the text after its last dot;
// empty when the name has no dot, when its only dot is the leading one, or when the
// extension is not valid UTF-8. Not lower-cased.
std::string raw_extension(const std::filesystem::path& path);

// The kind of the path's extension, compared case-insensitively with full Unicode
// lower-casing; nullopt for the empty extension and every unknown one.
std::optional<DocKind> doc_kind_of(const std::filesystem::path& path);

// True when the extension is one of the 55 supported ones. Never fails, touches nothing.
bool is_supported_ext(const std::filesystem::path& path);

// The kind's label, "TXT" for a missing, undecodable or unknown extension.
std::string doc_type_label(const std::filesystem::path& path);

}  // namespace tess::parsing
