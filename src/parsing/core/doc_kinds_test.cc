/*
 * Checks the table's size, ends and uniqueness, then the lookup by path, and last the cutting of
 * the raw extension. The paths are only strings; no such files need to exist.
 */
#include "parsing/core/doc_kinds.h"

#include <gtest/gtest.h>

#include <set>

namespace tess::parsing {
namespace {

TEST(DocKinds, TableHoldsFiftyFiveDistinctExtensionsInOrder) {
  const auto kinds = doc_kinds();
  ASSERT_EQ(kinds.size(), 55u);
  EXPECT_EQ(kinds.front().ext, "pdf");
  EXPECT_EQ(kinds.back().ext, "bmp");
  std::set<std::string_view> seen;
  // insert reports false for a repeated extension, whose second row the lookup could never reach.
  for (const DocKind& k : kinds) EXPECT_TRUE(seen.insert(k.ext).second) << k.ext;
}

TEST(DocKinds, LabelsAndSupportByExtension) {
  struct Case {
    const char* path;
    bool supported;
    const char* label;
  };
  // Unsupported rows still expect "TXT", the fallback label. In "dir.pdf/inner" the dot belongs to
  // the directory and does not count. The invalid name is split into two literals because a hex
  // escape would otherwise swallow the "d" and "f" that follow.
  const Case cases[] = {
      {"Notes.TXT", true, "TXT"},
      {"Script.PY", true, "CODE"},
      {"book.Markdown", true, "MD"},
      {"report.docx", true, "DOC"},
      {"old.doc", true, "DOC"},
      {"nb.ipynb", true, "JSON"},
      {"data.tsv", true, "CSV"},
      {"a/b/conf.YAML", true, "CFG"},
      {"page.htm", true, "HTML"},
      {"feed.xml", true, "XML"},
      {"paper.tex", true, "TEX"},
      {"scan.TIFF", true, "IMG"},
      {"Makefile", false, "TXT"},
      {".bashrc", false, "TXT"},
      {"archive.tar.gz", false, "TXT"},
      {"trailing.", false, "TXT"},
      {"dir.pdf/inner", false, "TXT"},
      {"..pdf", true, "PDF"},
      {"slides.pptx", true, "PPTX"},
      {"app.\xE2\x84\xAAT", true, "CODE"},  // KELVIN SIGN lower-cases to "k"
      {"x.\xC4\xB0NI", false, "TXT"},       // U+0130 lower-cases to "i" + U+0307
      {"bad.p\xFF"
       "df",
       false, "TXT"},  // not valid UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_supported_ext(c.path), c.supported);
    EXPECT_EQ(doc_type_label(c.path), c.label);
  }
}

TEST(DocKinds, RawExtensionFollowsPathRules) {
  // The case is kept here; folding happens only in the lookup.
  EXPECT_EQ(raw_extension("/x/Report.DOCX"), "DOCX");
  EXPECT_EQ(raw_extension("/x/.hidden"), "");
  EXPECT_EQ(raw_extension("/x/a.b.c"), "c");
  EXPECT_EQ(raw_extension("/x/noext"), "");
}

}  // namespace
}  // namespace tess::parsing
