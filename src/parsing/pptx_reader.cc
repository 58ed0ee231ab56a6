#include "parsing/markup.h"
#include "parsing/ooxml.h"
#include "parsing/read_limits.h"
#include "parsing/text_decoding.h"
#include "parsing/zip_parts.h"
#include "wrap/regex/regex.h"

namespace tess::parsing {

Result<std::string> pptx_to_text(const std::filesystem::path& path) {
  TESS_ASSIGN_OR_RETURN(const zip::Archive archive,
                        open_container(path, "cannot open zip archive: ", "invalid zip archive: "));
  std::string collection;
  TESS_TRY(for_each_part(
      archive,
      [](std::string_view name) {
        const std::string_view file = entry_file_name(name);
        return file.starts_with("slide") && file.ends_with(".xml");
      },
      [&](std::string_view, zip::EntryData data) -> Status {
        if (data.error) return Error::text(*data.error);
        collection += decode_text_bytes(data.bytes);
        collection.push_back('\n');
        if (collection.size() > kMaxPartBytes)
          return Error::text(part_too_large_text(kMaxPartBytes));
        return ok_status();
      }));

  // A run is the element a:t itself, written <a:t> or with attributes; names that merely
  // begin with "a:t" (a:tint, a:tbl, a:tc, ...) are other elements, and an empty a:t
  // written as one tag holds no text. The first alternative consumes that empty form so
  // it cannot pair with a later closing tag.
  static const regex::Pattern kRun =
      regex::Pattern::must_compile(R"(<a:t(?:\s[^>]*)?/>|<a:t(?:\s[^>]*)?>([\s\S]*?)</a:t>)");
  std::string result;
  kRun.for_each_match(collection, [&](const regex::Match& m) {
    if (!m.groups[0]) return;
    result += decode_xml_entities(*m.groups[0]);
    result.push_back('\n');
  });
  return result;
}

}  // namespace tess::parsing
