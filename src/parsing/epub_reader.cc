#include "parsing/book_and_source.h"
#include "parsing/markup.h"
#include "parsing/read_limits.h"
#include "parsing/text_decoding.h"
#include "parsing/zip_parts.h"

namespace tess::parsing {

Result<std::string> epub_to_text(const std::filesystem::path& path) {
  TESS_ASSIGN_OR_RETURN(const zip::Archive archive,
                        open_container(path, "cannot open zip archive: ", "invalid zip archive: "));
  // Content files come in archive order; the package's reading order is not consulted, so
  // navigation and cover documents are read too.
  std::string collection;
  TESS_TRY(for_each_part(
      archive,
      [](std::string_view name) {
        const std::string_view file = entry_file_name(name);
        return file.ends_with(".xhtml") || file.ends_with(".html") || file.ends_with(".htm");
      },
      [&](std::string_view, zip::EntryData data) -> Status {
        if (data.error) return Error::text(*data.error);
        collection += decode_text_bytes(data.bytes);
        collection.push_back('\n');
        if (collection.size() > kMaxPartBytes)
          return Error::text(part_too_large_text(kMaxPartBytes));
        return ok_status();
      }));
  return decode_xml_entities(html_to_text(collection));
}

}  // namespace tess::parsing
