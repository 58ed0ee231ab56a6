// Markup to plain text by a fixed sequence of replacements, no markup parser: script and
// style blocks become a space, every other tag a line feed, and six entities are decoded.
// Shared by the HTML, XML, DOCX and EPUB routes.
#pragma once

#include <string>
#include <string_view>

namespace tess::parsing {

// Lower-case <script>/<style> blocks become one space; every "<...>" holding at least one
// character becomes a line feed. Entities are left alone.
std::string html_to_text(std::string_view text);

// Decodes &amp; &lt; &gt; &quot; &#39; and &nbsp; (to a plain space), each over the whole
// text in that order, so "&amp;lt;" ends as "<". Every other reference stays.
std::string decode_xml_entities(std::string_view text);

// Replaces every occurrence of `from` with `to`, left to right, without rescanning.
std::string replace_literal(std::string_view text, std::string_view from, std::string_view to);

}  // namespace tess::parsing
