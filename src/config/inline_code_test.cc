/*
 * Checks the scan for inline code by turning its results into one string per page, such as
 * "script[A]style[b{}]", which shows kind, order and exact text at once.
 */
#include "config/inline_code.h"

#include <gtest/gtest.h>

#include <string>

namespace tess::config {
namespace {

std::string describe(std::string_view html) {
  std::string out;
  for (const InlineCode& c : inline_code(html)) {
    out += c.kind == CspHashKind::kScript ? "script[" : "style[";
    out.append(c.text).append("]");
  }
  return out;
}

// "<scripts>" must not pass for "<script>", an unclosed script yields nothing, and an empty one
// still counts, as "script[]". Blanks inside a style are kept.
TEST(InlineCode, FindsInlineScriptsAndStylesOnly) {
  struct Case {
    const char* html;
    const char* want;
  };
  const Case cases[] = {
      {"<script type=module src=/assets/main.js></script>", ""},
      {"<script src=\"a.js\" defer></script><script>run()</script>", "script[run()]"},
      {"<SCRIPT>A</SCRIPT><Style>b{}</STYLE>", "script[A]style[b{}]"},
      {"<script data-src=x>x()</script>", "script[x()]"},
      {"<script\nsrc = 'a.js'></script>", ""},
      {"<style media=print> p {} </style>", "style[ p {} ]"},
      {"<scripts>no</scripts><stylesheet>", ""},
      {"<script>open", ""},
      {"<script></script>", "script[]"},
      {"<p>no code</p>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(describe(c.html), c.want);
  }
}

}  // namespace
}  // namespace tess::config
