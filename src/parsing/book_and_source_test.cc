/*
 * Runs the EPUB, RTF and TeX readers on small files written to a temporary directory and compares
 * the text or the error message. The RTF and TeX tables compare the whole output, blanks and line
 * breaks included, so they also pin down which markup is left in place. The EPUB test looks for
 * marker words and their order instead.
 */
#include "parsing/book_and_source.h"

#include <gtest/gtest.h>

#include "parsing/testing/sample_files.h"

namespace tess::parsing {
namespace {

using tess::testing::TempDir;
using tess::testing::write_file;
using testing::write_zip;

TEST(EpubToText, ContentFilesInArchiveOrder) {
  TempDir dir;
  const auto path = dir / "book.epub";
  // The chapters are stored as 10, 2, 1, which is neither name order nor number order, so only
  // reading in archive order passes. The upper-case extension shows that names are matched
  // case-sensitively, and the folder entry must not make the read fail.
  write_zip(path,
            {{"mimetype", "application/epub+zip"},
             {"OEBPS/content.opf", "<package><spine><itemref idref=\"c1\"/></spine></package>"},
             {"OEBPS/ch10.xhtml", "<html><body><p>ten &amp; more</p></body></html>"},
             {"OEBPS/ch2.html", "<p>two</p><script>skip()</script>"},
             {"OEBPS/ch1.htm", "<p>one</p>"},
             {"OEBPS/ch0.XHTML", "<p>upper-case extension</p>"},
             {"OEBPS/folder.xhtml/", ""}});
  const Result<std::string> text = epub_to_text(path);
  ASSERT_TRUE(text.ok()) << text.error().message();
  const size_t ten = text->find("ten & more");
  const size_t two = text->find("two");
  const size_t one = text->find("one");
  // These checks must come before the comparisons: npos is the largest size_t, so a missing "two"
  // would still satisfy ten < two.
  ASSERT_NE(ten, std::string::npos) << *text;
  ASSERT_NE(two, std::string::npos);
  ASSERT_NE(one, std::string::npos);
  EXPECT_LT(ten, two);
  EXPECT_LT(two, one);
  EXPECT_EQ(text->find("upper-case"), std::string::npos);
  EXPECT_EQ(text->find("skip"), std::string::npos);
  EXPECT_EQ(text->find("itemref"), std::string::npos);
}

TEST(EpubToText, NotAnArchive) {
  TempDir dir;
  // The file exists but is no zip, so the error has to be the "invalid" one and not "cannot open".
  write_file(dir / "x.epub", "<html/>");
  const Result<std::string> text = epub_to_text(dir / "x.epub");
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().message().starts_with("invalid zip archive: "));
}

TEST(RtfToText, ControlWordsEscapesAndBraces) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"font table stays", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Hello\\par World}",
       " Arial; Hello World "},
      {"hex escape becomes a space", "caf\\'e9 ok", "caf ok"},
      {"unicode escape keeps fallback", "a\\u233?b", "a ?b"},
      {"ignorable destination marker stays", "{\\*\\generator x;}", " \\* x; "},
      {"escaped backslash and braces", "a\\\\b\\{c\\}", "a b c "},
      {"negative parameter", "x\\li-360 y", "x y"},
      {"line breaks stay", "one\\par\ntwo", "one \ntwo"},
      {"tabs and spaces collapse", "a \t  b", "a b"},
      {"windows-1252 bytes", "\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "a.rtf", c.in);
    const Result<std::string> text = rtf_to_text(dir / "a.rtf");
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, c.want);
  }
}

TEST(RtfToText, MissingFile) {
  TempDir dir;
  const Result<std::string> text = rtf_to_text(dir / "none.rtf");
  ASSERT_FALSE(text.ok());
  // Only the start is compared: the prefix followed by the system's own text.
  EXPECT_TRUE(text.error().message().starts_with("cannot open rtf: No such file"));
}

TEST(TexToText, CommandsCommentsAndEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Command replacement is not repeated until nothing is left: of two nested commands one gives
  // way to its argument, the other's name becomes a space and its braces stay, hence " {x}".
  // Blanks are not collapsed as in RTF, so "\item First" yields two spaces. CRLF becomes LF and
  // the final line break is dropped, but a line holding only a comment remains as an empty line.
  const Case cases[] = {
      {"starred section and comment", "\\section*{Intro} Some text % a comment\n",
       "Intro Some text "},
      {"escaped percent stays", "50\\% done", "50\\% done"},
      {"percent after escaped backslash", "a\\\\%b", "a\\\\%b"},
      {"citation with option", "see \\cite[p.~3]{knuth84}", "see knuth84"},
      {"inline math stays", "$a^2$ and $b$", "$a^2$ and $b$"},
      {"nested commands", "\\textbf{\\emph{x}}", " {x}"},
      {"environments and items", "\\begin{itemize}\n\\item First\n\\end{itemize}",
       "itemize\n  First\nitemize"},
      {"line ending in a backslash", "end\\\nnext", "end\\ \nnext"},
      {"CRLF lines", "a % c\r\nb\r\n", "a \nb"},
      {"empty lines stay", "a\n\n%only comment\nb", "a\n\n\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "a.tex", c.in);
    const Result<std::string> text = tex_to_text(dir / "a.tex");
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, c.want);
  }
}

TEST(TexToText, UnreadableFileGivesTheBareSystemText) {
  TempDir dir;
  const Result<std::string> text = tex_to_text(dir / "none.tex");
  ASSERT_FALSE(text.ok());
  // Compared for equality because this reader, unlike the RTF one, puts no prefix before the
  // system text.
  EXPECT_EQ(text.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace tess::parsing
