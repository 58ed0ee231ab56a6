#include <charconv>
#include <map>
#include <vector>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "parsing/markup.h"
#include "parsing/ooxml.h"
#include "parsing/read_limits.h"
#include "parsing/zip_parts.h"
#include "wrap/regex/regex.h"

namespace tess::parsing {
namespace {

// A part of the workbook as text. Read failures are not reported: what was read before
// the failure counts, and bytes that are not UTF-8 count as nothing.
std::string as_text(zip::EntryData data) {
  if (!is_valid_utf8(data.bytes)) return {};
  return std::move(data.bytes);
}

Result<std::string> read_named_part(const zip::Archive& archive, std::string_view name) {
  const std::optional<uint64_t> index = archive.find(name);
  if (!index) return std::string();
  Result<zip::Entry> entry = archive.open_entry(*index);
  if (!entry.ok()) return std::string();
  zip::EntryData data = entry->read_all(kMaxPartBytes);
  if (data.over_limit) return Error::text(part_too_large_text(kMaxPartBytes));
  return as_text(std::move(data));
}

// One entry per string item <si>, whatever number of formatted runs it is written in: the
// item's text is its runs' texts joined, without the phonetic guides (<rPh>) that East
// Asian workbooks attach. Cells refer to items by position, so an item must never count
// twice.
std::vector<std::string> parse_shared_strings(std::string_view xml) {
  static const regex::Pattern kItem =
      regex::Pattern::must_compile(R"(<si(?:\s[^>]*)?/>|<si(?:\s[^>]*)?>([\s\S]*?)</si>)");
  static const regex::Pattern kPhonetic =
      regex::Pattern::must_compile(R"(<rPh(?:\s[^>]*)?/>|<rPh(?:\s[^>]*)?>[\s\S]*?</rPh>)");
  static const regex::Pattern kText =
      regex::Pattern::must_compile(R"(<t(?:\s[^>]*)?/>|<t(?:\s[^>]*)?>([\s\S]*?)</t>)");
  std::vector<std::string> strings;
  kItem.for_each_match(xml, [&](const regex::Match& item) {
    std::string text;
    const std::string body = kPhonetic.replace_all(item.group(1), "");
    kText.for_each_match(
        body, [&](const regex::Match& run) { text += decode_xml_entities(run.group(1)); });
    strings.push_back(std::move(text));
  });
  return strings;
}

// Digits with one optional leading "+"; no other sign, no overflow.
std::optional<size_t> parse_index(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> cell_text(std::string_view type, std::string_view body,
                                     const std::vector<std::string>& shared) {
  static const regex::Pattern kValue = regex::Pattern::must_compile(R"(<v>([\s\S]*?)</v>)");
  static const regex::Pattern kInline =
      regex::Pattern::must_compile(R"(<is>[\s\S]*?<t[^>]*>([\s\S]*?)</t>)");
  if (type == "s") {
    const std::optional<regex::Match> v = kValue.first_match(body);
    if (!v) return std::nullopt;
    const std::optional<size_t> index = parse_index(trim_white_space(v->group(1)));
    if (!index || *index >= shared.size()) return std::nullopt;
    return shared[*index];
  }
  if (type == "str") {
    const std::optional<regex::Match> v = kValue.first_match(body);
    if (!v) return std::nullopt;
    return decode_xml_entities(v->group(1));
  }
  if (type == "inlineStr") {
    const std::optional<regex::Match> t = kInline.first_match(body);
    if (!t) return std::nullopt;
    return decode_xml_entities(t->group(1));
  }
  return std::nullopt;
}

std::optional<std::string> attribute(std::string_view tag, const regex::Pattern& pattern) {
  const std::optional<regex::Match> m = pattern.first_match(tag);
  if (!m) return std::nullopt;
  return std::string(m->group(1));
}

// Sheet names by worksheet part name ("xl/worksheets/sheet1.xml" -> "Budget"), from the
// workbook's sheet list and its relationships. Empty when either part is missing.
Result<std::map<std::string, std::string>> sheet_names(const zip::Archive& archive) {
  static const regex::Pattern kSheet = regex::Pattern::must_compile(R"(<sheet\s[^>]*>)");
  static const regex::Pattern kName = regex::Pattern::must_compile(R"re(\sname="([^"]*)")re");
  static const regex::Pattern kRelId =
      regex::Pattern::must_compile(R"re(\s[A-Za-z_][\w.\-]*:id="([^"]*)")re");
  static const regex::Pattern kRel = regex::Pattern::must_compile(R"(<Relationship\s[^>]*>)");
  static const regex::Pattern kId = regex::Pattern::must_compile(R"re(\sId="([^"]*)")re");
  static const regex::Pattern kTarget = regex::Pattern::must_compile(R"re(\sTarget="([^"]*)")re");

  TESS_ASSIGN_OR_RETURN(const std::string workbook, read_named_part(archive, "xl/workbook.xml"));
  TESS_ASSIGN_OR_RETURN(const std::string rels,
                        read_named_part(archive, "xl/_rels/workbook.xml.rels"));
  std::map<std::string, std::string> target_by_id;
  kRel.for_each_match(rels, [&](const regex::Match& m) {
    const std::optional<std::string> id = attribute(m.whole, kId);
    std::optional<std::string> target = attribute(m.whole, kTarget);
    if (!id || !target) return;
    std::string part = target->starts_with('/') ? target->substr(1) : "xl/" + *target;
    target_by_id[*id] = std::move(part);
  });
  std::map<std::string, std::string> names;
  kSheet.for_each_match(workbook, [&](const regex::Match& m) {
    const std::optional<std::string> name = attribute(m.whole, kName);
    const std::optional<std::string> id = attribute(m.whole, kRelId);
    if (!name || !id) return;
    const auto target = target_by_id.find(*id);
    if (target != target_by_id.end()) names[target->second] = decode_xml_entities(*name);
  });
  return names;
}

// Cells whose type gives text; a sheet without any of these markers yields no text, so its
// markup is not searched cell by cell.
bool may_hold_text_cells(std::string_view xml) {
  for (std::string_view marker : {R"(t="s")", R"(t="str")", R"(t="inlineStr")"}) {
    if (xml.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// How many cells are read between two stop checks.
constexpr size_t kCellsPerStopCheck = 4096;

std::string sheet_label(const std::map<std::string, std::string>& names, std::string_view part,
                        std::string_view sheet_xml) {
  const auto it = names.find(std::string(part));
  if (it != names.end() && !it->second.empty()) return it->second;
  static const regex::Pattern kOwnName =
      regex::Pattern::must_compile(R"re(<sheet[^>]*name="([^"]+)"[^>]*/>)re");
  const std::optional<regex::Match> m = kOwnName.first_match(sheet_xml);
  return m ? std::string(m->group(1)) : std::string("Sheet");
}

}  // namespace

Result<std::string> xlsx_to_text(const std::filesystem::path& path, const StopCheck& stop) {
  TESS_ASSIGN_OR_RETURN(const zip::Archive archive,
                        open_container(path, "cannot open xlsx: ", "invalid xlsx: "));
  TESS_ASSIGN_OR_RETURN(const std::string shared_xml,
                        read_named_part(archive, "xl/sharedStrings.xml"));
  const std::vector<std::string> shared = parse_shared_strings(shared_xml);
  TESS_ASSIGN_OR_RETURN(const auto names, sheet_names(archive));

  static const regex::Pattern kCell =
      regex::Pattern::must_compile(R"re(<c[^>]*t="([^"]+)"[^>]*>([\s\S]*?)</c>)re");
  std::string result;
  // A cell names a shared string by index, so a few bytes of sheet can repeat a long string
  // any number of times: the text as a whole is held to the part limit too.
  bool too_large = false;
  TESS_TRY(for_each_part(
      archive,
      [](std::string_view name) {
        return name.starts_with("xl/worksheets/sheet") && name.ends_with(".xml");
      },
      [&](std::string_view name, zip::EntryData data) -> Status {
        const std::string xml = as_text(std::move(data));
        result += "# " + sheet_label(names, name, xml) + "\n";
        std::string_view rest = may_hold_text_cells(xml) ? std::string_view(xml) : "";
        size_t cells = 0;
        while (!rest.empty()) {
          if (++cells % kCellsPerStopCheck == 0 && stop && stop()) return extraction_stopped();
          const std::optional<regex::Match> m = kCell.first_match(rest);
          if (!m) break;
          rest.remove_prefix(static_cast<size_t>(m->whole.data() - rest.data()) + m->whole.size());
          const std::optional<std::string> text = cell_text(m->group(1), m->group(2), shared);
          if (!text) continue;
          const std::string_view trimmed = trim_white_space(*text);
          if (trimmed.empty()) continue;
          if (result.size() + trimmed.size() + 1 > kMaxPartBytes) {
            too_large = true;
            break;
          }
          result.append(trimmed);
          result.push_back('\n');
        }
        if (too_large || result.size() >= kMaxPartBytes) {
          return Error::text(part_too_large_text(kMaxPartBytes));
        }
        result.push_back('\n');
        return ok_status();
      },
      stop));
  return result;
}

}  // namespace tess::parsing
