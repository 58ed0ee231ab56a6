/*
 * Extracts the text of a DOCX file from its main document part, read up to a size limit and
 * required to be valid UTF-8.
 */
#include "base/utf8.h"
#include "parsing/markup.h"
#include "parsing/ooxml.h"
#include "parsing/read_limits.h"
#include "parsing/zip_parts.h"

namespace tess::parsing {

Result<std::string> docx_to_text(const std::filesystem::path& path) {
  TESS_ASSIGN_OR_RETURN(const zip::Archive archive,
                        open_container(path, "cannot open docx: ", "invalid docx: "));
  const std::optional<uint64_t> index = archive.find("word/document.xml");
  if (!index) return Error::text("docx missing word/document.xml");
  Result<zip::Entry> entry = archive.open_entry(*index);
  // An entry that is listed but cannot be opened is reported like a missing one.
  if (!entry.ok()) return Error::text("docx missing word/document.xml");
  zip::EntryData data = entry->read_all(kMaxPartBytes);
  if (data.over_limit) return Error::text(part_too_large_text(kMaxPartBytes));
  if (data.error) return Error::text("read docx failed: " + *data.error);
  if (!is_valid_utf8(data.bytes)) {
    return Error::text("read docx failed: stream did not contain valid UTF-8");
  }
  // Paragraph ends must become line breaks before the tags are stripped. Entities come last, so
  // that a decoded "<" is not taken for a tag.
  std::string xml = replace_literal(data.bytes, "</w:p>", "\n");
  xml = replace_literal(xml, "</w:tab>", "\t");
  return decode_xml_entities(html_to_text(xml));
}

}  // namespace tess::parsing
