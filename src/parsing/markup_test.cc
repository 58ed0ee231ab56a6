/*
 * Pins down the exact output of both conversions with tables of input and expected text, including
 * input that must come through unchanged.
 */
#include "parsing/markup.h"

#include <gtest/gtest.h>

namespace tess::parsing {
namespace {

TEST(DecodeXmlEntities, SixEntitiesInTableOrder) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The "&amp;lt;" row depends on &amp; being decoded before &lt;. The last two rows hold
  // references outside the table and one without its semicolon.
  const Case cases[] = {
      {"a &amp; b", "a & b"},
      {"&amp;lt;", "<"},
      {"&lt;&gt;&quot;&#39;", "<>\"'"},
      {"x&nbsp;y", "x y"},
      {"&#160; &apos; &#x41; &eacute;", "&#160; &apos; &#x41; &eacute;"},
      {"&amp", "&amp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_xml_entities(c.in), c.want);
  }
}

TEST(HtmlToText, TagsBlocksAndCase) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Upper-case STYLE misses the block pattern, so only its tags turn into line feeds and its body
  // stays.
  const Case cases[] = {
      {"<p>a &amp; b</p>", "\na &amp; b\n"},
      {"x<script>var a = 1 < 2;</script>y", "x y"},
      {"<style>p{}</style><b>t</b>", " \nt\n"},
      {"<STYLE>p { color: red }</STYLE>", "\np { color: red }\n"},
      {"<script>never closed", "\nnever closed"},
      {"a < b", "a < b"},
      {"<!-- note -->x", "\nx"},
      {"<>", "<>"},
      {"<p\nclass=\"x\">multi-line tag</p>", "\nmulti-line tag\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(html_to_text(c.in), c.want);
  }
}

}  // namespace
}  // namespace tess::parsing
