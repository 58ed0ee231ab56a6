/*
 * Builds small archives in temporary folders, runs the docx, pptx and xlsx readers on them and
 * compares the text or the start of the error message. The builders slide(), sheet() and
 * many_sheets() wrap a fragment in the markup around it, so a case shows little more than the runs
 * or cells it is about. Each test owns its TempDir, so no files are shared between tests. The last
 * test leaves the readers aside and checks the zip wrapper itself: how entry names are decoded and
 * where the read limit falls.
 */
#include "parsing/ooxml.h"

#include <gtest/gtest.h>

#include "parsing/testing/sample_files.h"
#include "wrap/zip/zip.h"

namespace tess::parsing {
namespace {

using tess::testing::TempDir;
using tess::testing::write_file;
using testing::write_zip;
using testing::ZipEntry;

// `runs` goes in verbatim, so a caller has to balance its tags and escape its entities itself. The
// XML declaration names no encoding.
std::string slide(std::string_view runs) {
  return "<?xml version=\"1.0\"?><p:sld><p:cSld><p:spTree>" + std::string(runs) +
         "</p:spTree></p:cSld></p:sld>";
}

// All cells share one row and go in verbatim. Cell references may repeat or be absent, since the
// expected texts do not depend on them.
std::string sheet(std::string_view cells) {
  return "<worksheet><sheetData><row r=\"1\">" + std::string(cells) +
         "</row></sheetData></worksheet>";
}

TEST(DocxToText, RunsParagraphsTabsAndEntities) {
  TempDir dir;
  const auto path = dir / "a.docx";
  // The content types part stands first, so the body has to be found by its name and not by its
  // place in the archive.
  write_zip(path, {{"[Content_Types].xml", "<Types/>"},
                   {"word/document.xml",
                    "<w:document><w:body><w:p><w:r><w:t>Hello </w:t></w:r><w:r><w:t>world</w:t>"
                    "</w:r></w:p><w:p><w:r><w:t>R&amp;D</w:t><w:tab/><w:t>x</w:t></w:r></w:p>"
                    "</w:body></w:document>"}});
  const Result<std::string> text = docx_to_text(path);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Every tag is a line feed, so the two runs of the first paragraph are two lines.
  EXPECT_NE(text->find("\nHello \n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nworld\n"), std::string::npos);
  EXPECT_EQ(text->find("Hello world"), std::string::npos);
  // The closing tag of the text element follows "R&D" directly and becomes a line feed, so that is
  // the next character and not the tab.
  EXPECT_NE(text->find("R&D\n"), std::string::npos);
  EXPECT_NE(text->find("R&D"), std::string::npos);
  EXPECT_EQ(text->find("&amp;"), std::string::npos);
  EXPECT_EQ(text->find('<'), std::string::npos);
}

TEST(DocxToText, Errors) {
  TempDir dir;
  write_zip(dir / "nobody.docx", {{"word/styles.xml", "<w:styles/>"}});
  write_file(dir / "plain.docx", "just some text, not an archive");
  // The byte E9 is a letter in Latin-1, but before '<' it is no valid UTF-8 sequence. The body is
  // then refused, whereas a slide in another encoding is decoded, as a pptx test below shows.
  write_zip(dir / "latin1.docx", {{"word/document.xml", "<w:t>caf\xE9</w:t>"}});
  struct Case {
    const char* file;
    const char* want_prefix;
  };
  const Case cases[] = {
      {"nobody.docx", "docx missing word/document.xml"},
      {"plain.docx", "invalid docx: "},
      {"missing.docx", "cannot open docx: No such file"},
      {"latin1.docx", "read docx failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Result<std::string> text = docx_to_text(dir / c.file);
    ASSERT_FALSE(text.ok());
    // Prefixes are enough here, because the rest of a message may carry the detail of a lower
    // layer.
    EXPECT_TRUE(text.error().message().starts_with(c.want_prefix)) << text.error().message();
  }
}

TEST(PptxToText, SlidesInArchiveOrderWithLayoutsButNoNotes) {
  TempDir dir;
  const auto path = dir / "deck.pptx";
  // Of these seven entries three give text. The folder entry, the .rels part, the notes slide,
  // whose file name begins with "notes", and the upper-case Slide3.XML are passed over; the name
  // match is case-sensitive. slideLayout1.xml does begin with "slide", so its placeholder text
  // comes out as well.
  write_zip(path, {{"ppt/", ""},
                   {"ppt/slides/slide10.xml", slide("<a:r><a:t>ten</a:t></a:r>")},
                   {"ppt/slides/slide2.xml",
                    slide("<a:r><a:t xml:space=\"preserve\">two &amp; more</a:t></a:r>")},
                   {"ppt/slides/_rels/slide2.xml.rels", "<a:t>rels</a:t>"},
                   {"ppt/notesSlides/notesSlide1.xml", slide("<a:t>note</a:t>")},
                   {"ppt/slideLayouts/slideLayout1.xml", slide("<a:t>Click to add title</a:t>")},
                   {"ppt/slides/Slide3.XML", slide("<a:t>upper</a:t>")}});
  const Result<std::string> text = pptx_to_text(path);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // slide10 stands before slide2 because the order is that of the archive, with no sorting by
  // number.
  EXPECT_EQ(*text, "ten\ntwo & more\nClick to add title\n");
}

TEST(PptxToText, ElementsThatOnlyBeginWithATAreNotRuns) {
  TempDir dir;
  const auto path = dir / "deck.pptx";
  // tint, tbl, tr, tc and txBody all begin with the letter t after the prefix. A pattern that took
  // any of them for a text run would carry markup into the result up to the next closing run tag.
  // The self-closing run must not open one either: it would swallow the tags before "y". It adds
  // no empty line.
  write_zip(path, {{"ppt/slides/slide1.xml",
                    slide("<a:solidFill><a:schemeClr val=\"tx1\"><a:tint val=\"75000\"/>"
                          "</a:schemeClr></a:solidFill><a:tbl><a:tr><a:tc><a:txBody><a:r>"
                          "<a:t>x</a:t></a:r><a:r><a:t/></a:r><a:r><a:t>y</a:t></a:r>"
                          "</a:txBody></a:tc></a:tr></a:tbl>")}});
  const Result<std::string> text = pptx_to_text(path);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "x\ny\n");
}

TEST(PptxToText, DecodesNonUtf8SlidesAndReportsBadArchives) {
  TempDir dir;
  // These four bytes are two Chinese characters in GBK and are not valid UTF-8. With no encoding
  // declared, the reader has to find it from the bytes; the expected text is the same two
  // characters as six bytes of UTF-8.
  write_zip(dir / "gbk.pptx", {{"ppt/slides/slide1.xml", slide("<a:t>\xC4\xE3\xBA\xC3</a:t>")}});
  const Result<std::string> text = pptx_to_text(dir / "gbk.pptx");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "\xE4\xBD\xA0\xE5\xA5\xBD\n");

  // The file begins with the letters of a ZIP signature, but three bytes cannot hold the end
  // record an archive needs.
  write_file(dir / "junk.pptx", "PK?");
  const Result<std::string> bad = pptx_to_text(dir / "junk.pptx");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("invalid zip archive: ")) << bad.error().message();
  const Result<std::string> missing = pptx_to_text(dir / "none.pptx");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("cannot open zip archive: "));
}

// The five items take the indexes 0 to 4. The second splits its text over two runs, the third
// carries a phonetic reading beside its text, and the fourth is a self-closing element that still
// takes index 3; skipping it would move "Q&A" from 4 to 3.
constexpr const char* kRichSharedStrings =
    "<sst count=\"4\" uniqueCount=\"4\">"
    "<si><t>Name</t></si>"
    "<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> tail</t></r></si>"
    "<si><t>\xE6\x9D\xB1\xE4\xBA\xAC</t><rPh sb=\"0\" eb=\"2\"><t>\xE3\x83\x88\xE3\x82\xA6"
    "</t></rPh><phoneticPr fontId=\"1\"/></si>"
    "<si/>"
    "<si><t>Q&amp;A</t></si>"
    "</sst>";

// A workbook of many large sheets: `text_cells` decides whether their cells hold text.
std::vector<ZipEntry> many_sheets(size_t sheets, size_t cells, bool text_cells) {
  std::string row;
  for (size_t i = 0; i < cells; ++i) {
    // Type "s" makes the value an index, here 0 for the one shared string. A cell without a type
    // is a number and gives no text.
    row += text_cells ? "<c r=\"A1\" t=\"s\"><v>0</v></c>" : "<c r=\"A1\" s=\"1\"><v>7</v></c>";
  }
  // The shared strings are an entry of their own, so the archive holds sheets + 1 entries. There
  // is no workbook part, so the sheets have no names of their own.
  std::vector<ZipEntry> entries = {{"xl/sharedStrings.xml", "<sst><si><t>cell</t></si></sst>"}};
  for (size_t i = 1; i <= sheets; ++i) {
    entries.push_back({"xl/worksheets/sheet" + std::to_string(i) + ".xml", sheet(row)});
  }
  return entries;
}

TEST(XlsxToText, AStopIsHonouredBetweenSheetsAndWithinOne) {
  TempDir dir;
  const auto path = dir / "big.xlsx";
  write_zip(path, many_sheets(40, 5000, true));
  // The first ask comes before the first sheet, the second within it.
  for (const size_t stop_at : {1u, 2u}) {
    SCOPED_TRACE(stop_at);
    size_t asked = 0;
    // The answer is true on one ask and false again afterwards. A reader that overlooked it would
    // go on and ask again, which the count below would show.
    const Result<std::string> text = xlsx_to_text(path, [&] { return ++asked == stop_at; });
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().code(), "extraction_stopped");
    // Nothing was read after the stop: no further ask came.
    EXPECT_EQ(asked, stop_at);
  }
  size_t asked = 0;
  // The counter is raised before it is compared, so it starts at 1 and the answer stays false:
  // this callback counts and does not stop.
  const Result<std::string> whole = xlsx_to_text(path, [&] { return ++asked == 0; });
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_GT(asked, 40u);
}

TEST(XlsxToText, SheetsWithoutTextCellsAreNotSearchedCellByCell) {
  TempDir dir;
  const auto path = dir / "junk.xlsx";
  write_zip(path, many_sheets(40, 5000, false));
  size_t asked = 0;
  const Result<std::string> text = xlsx_to_text(path, [&] { return ++asked == 0; });
  ASSERT_TRUE(text.ok()) << text.error().message();
  std::string want;
  // A sheet without text still gives its heading, with the fallback name "Sheet", and the empty
  // line that closes it.
  for (int i = 0; i < 40; ++i) want += "# Sheet\n\n";
  EXPECT_EQ(*text, want);
  // One ask per archive entry (the shared strings and 40 sheets) and none within a sheet:
  // no sheet was walked cell by cell.
  EXPECT_EQ(asked, 41u);
}

TEST(XlsxToText, SharedStringItemsCountOncePerItem) {
  TempDir dir;
  const auto path = dir / "book.xlsx";
  write_zip(path, {{"xl/sharedStrings.xml", kRichSharedStrings},
                   {"xl/worksheets/sheet1.xml",
                    sheet("<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                          "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c>"
                          "<c r=\"E1\" t=\"s\"><v>4</v></c>")}});
  const Result<std::string> text = xlsx_to_text(path);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Index 1 joins its runs to "Bold tail", index 2 leaves the phonetic reading out, and index 3 is
  // empty and adds no line. Were text elements counted instead of items, index 2 would give "
  // tail".
  EXPECT_EQ(*text, "# Sheet\nName\nBold tail\n\xE6\x9D\xB1\xE4\xBA\xAC\nQ&A\n\n");
}

TEST(XlsxToText, CellTypes) {
  struct Case {
    const char* name;
    std::string cells;
    std::string want_body;
  };
  // The shared table below has three strings, so 3 is the first index past the end. A negative,
  // too large or overflowing index drops the cell without failing the document, while blanks
  // around the number and a plus sign are accepted. A formula's own text stays out and its string
  // result is decoded. An inline string gives its first run alone, unlike a shared item, whose
  // runs are joined.
  const Case cases[] = {
      {"shared, number, inline",
       "<c t=\"s\"><v>0</v></c><c><v>42</v></c><c t=\"inlineStr\"><is><t>Bob</t></is></c>",
       "Name\nBob\n"},
      {"index past the end", "<c t=\"s\"><v>3</v></c>", ""},
      {"blanks around index", "<c t=\"s\"><v> 1 </v></c>", "Two\n"},
      {"plus sign", "<c t=\"s\"><v>+2</v></c>", "Three\n"},
      {"minus sign", "<c t=\"s\"><v>-1</v></c>", ""},
      {"overflow", "<c t=\"s\"><v>99999999999999999999999</v></c>", ""},
      {"bool, error, number",
       "<c t=\"b\"><v>1</v></c><c t=\"e\"><v>#DIV/0!</v></c><c t=\"n\"><v>3</v></c>", ""},
      {"formula string", "<c t=\"str\"><f>A1&amp;B1</f><v>x &lt; y</v></c>", "x < y\n"},
      {"inline with two runs",
       "<c t=\"inlineStr\"><is><r><t>first</t></r><r><t>second</t></r></is></c>", "first\n"},
      {"blank text dropped", "<c t=\"inlineStr\"><is><t>   </t></is></c>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "book.xlsx";
    write_zip(path, {{"xl/sharedStrings.xml",
                      "<sst><si><t>Name</t></si><si><t>Two</t></si><si><t>Three</t></si></sst>"},
                     {"xl/worksheets/sheet1.xml", sheet(c.cells)}});
    const Result<std::string> text = xlsx_to_text(path);
    ASSERT_TRUE(text.ok()) << text.error().message();
    // With an empty body this is the heading followed directly by the closing empty line.
    EXPECT_EQ(*text, "# Sheet\n" + c.want_body + "\n");
  }
}

TEST(XlsxToText, SheetSelectionNamesAndMissingSharedStrings) {
  TempDir dir;
  const auto path = dir / "book.xlsx";
  // A sheet's name is found in two steps: the part's path leads through the relationship targets
  // to an id, and the id to the name in the workbook. Here rId7 points to sheet2.xml, giving
  // "R&D". A target may be relative to xl/ or start at the archive's root, as for "Other". There
  // is no shared strings part, so the cell of type "s" in sheet2.xml gives nothing and raises no
  // error.
  write_zip(
      path,
      {{"xl/workbook.xml",
        "<workbook><sheets><sheet name=\"R&amp;D\" sheetId=\"1\" r:id=\"rId7\"/>"
        "<sheet name=\"Other\" sheetId=\"2\" r:id=\"rId8\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId7\" Type=\"ws\" Target=\"worksheets/sheet2.xml\"/>"
        "<Relationship Id=\"rId8\" Type=\"ws\" "
        "Target=\"/xl/worksheets/sheet.xml\"/></Relationships>"},
       {"xl/worksheets/sheet2.xml",
        sheet("<c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>kept</t></is></c>")},
       {"xl/worksheets/sheet.xml", sheet("<c><v>1</v></c>")},
       {"xl/worksheets/sheet3.xml.bak", sheet("<c t=\"str\"><v>skipped</v></c>")},
       {"xl/worksheets/sheet9.xml", sheet("<c t=\"str\"><v>unnamed</v></c>")}});
  const Result<std::string> text = xlsx_to_text(path);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The order follows the archive's parts. The .bak part is not read, whereas sheet9.xml, which
  // the workbook does not list, is read under the fallback name.
  EXPECT_EQ(*text, "# R&D\nkept\n\n# Other\n\n# Sheet\nunnamed\n\n");
}

TEST(XlsxToText, Errors) {
  TempDir dir;
  write_file(dir / "plain.xlsx", "a,b,c\n");
  const Result<std::string> bad = xlsx_to_text(dir / "plain.xlsx");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("invalid xlsx: ")) << bad.error().message();
  // A path that cannot be opened and a file that is no archive are told apart by their prefixes.
  const Result<std::string> missing = xlsx_to_text(dir / "none.xlsx");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("cannot open xlsx: "));
}

// A few bytes of sheet can name one long shared string again and again; the text that
// comes out is held to the part limit like the parts themselves.
TEST(XlsxToText, RepeatedSharedStringsCannotGrowPastThePartLimit) {
  TempDir dir;
  const auto path = dir / "bomb.xlsx";
  const std::string long_text(256u << 10, 'a');
  std::string cells;
  for (int i = 0; i < 1030; ++i) cells += "<c t=\"s\"><v>0</v></c>";  // 257.5 MiB of text
  // The sheet spends 21 bytes on a cell that yields 256 KiB. Both parts together stay below 300
  // KiB, so neither is too large as stored, and the error has to come from measuring the text as
  // it grows.
  write_zip(path, {{"xl/sharedStrings.xml", "<sst><si><t>" + long_text + "</t></si></sst>"},
                   {"xl/worksheets/sheet1.xml", sheet(cells)}});
  const Result<std::string> text = xlsx_to_text(path);
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().message().starts_with("part_too_large: ")) << text.error().message();
}

}  // namespace
}  // namespace tess::parsing

namespace tess::zip {
namespace {

TEST(ZipArchive, NamesInCp437AndTheReadLimit) {
  tess::testing::TempDir dir;
  const auto path = dir / "a.zip";
  parsing::testing::write_zip(
      path, {{"caf\x82.xml", std::string(1000, 'x')}, {"\xE6\x96\x87.xml", "utf-8 name"}});
  Result<ArchiveFile> file = ArchiveFile::open(path);
  ASSERT_TRUE(file.ok());
  Result<Archive> archive = Archive::open(std::move(file).value());
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  ASSERT_EQ(archive->entry_count(), 2u);
  // Byte 82 is an accented e in code page 437 and comes back as the UTF-8 pair C3 A9. The second
  // name is UTF-8 already and must come through unchanged.
  EXPECT_EQ(archive->entry_name(0).value_or(""), "caf\xC3\xA9.xml");
  EXPECT_EQ(archive->entry_name(1).value_or(""), "\xE6\x96\x87.xml");

  Result<Entry> small = archive->open_entry(0);
  ASSERT_TRUE(small.ok());
  const EntryData capped = small->read_all(100);
  // A read cut off by its limit does not count as ok, so a partial entry cannot pass for a whole
  // one.
  EXPECT_TRUE(capped.over_limit);
  EXPECT_FALSE(capped.ok());
  Result<Entry> whole = archive->open_entry(0);
  ASSERT_TRUE(whole.ok());
  // The limit is inclusive: an entry of exactly 1000 bytes fits a limit of 1000. The entry is
  // opened anew, so this read does not depend on the one cut off above.
  const EntryData data = whole->read_all(1000);
  EXPECT_TRUE(data.ok());
  EXPECT_EQ(data.bytes.size(), 1000u);
}

}  // namespace
}  // namespace tess::zip
