/*
 * Turns markup into plain text by search and replace alone: tags through two regex passes,
 * entities through a table of literal replacements, each step working on the whole output of the
 * one before.
 */
#include "parsing/markup.h"

#include "wrap/regex/regex.h"

namespace tess::parsing {

// `from` must not be empty: a zero-length match would leave pos in place and the loop would never
// end.
std::string replace_literal(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string html_to_text(std::string_view text) {
  static const regex::Pattern kBlocks =
      regex::Pattern::must_compile(R"(<script[\s\S]*?</script>|<style[\s\S]*?</style>)");
  static const regex::Pattern kTag = regex::Pattern::must_compile(R"(<[^>]+>)");
  // Blocks go first: once their tags were gone, the script and style bodies would stay behind as
  // text.
  return kTag.replace_all(kBlocks.replace_all(text, " "), "\n");
}

std::string decode_xml_entities(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"},   {"&lt;", "<"},  {"&gt;", ">"},
      {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "},
  };
  std::string out(text);
  for (const auto& [entity, replacement] : kEntities) {
    if (out.find(entity) != std::string::npos) out = replace_literal(out, entity, replacement);
  }
  return out;
}

}  // namespace tess::parsing
