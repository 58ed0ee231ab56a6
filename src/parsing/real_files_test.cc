// Documents written by other programs, as Debian packages ship them: each must extract
// without a crash or a hang and give the text its authors put in. A test whose package is
// not installed is skipped with the package's name.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "base/utf8.h"
#include "parsing/ooxml.h"
#include "parsing/parse_document.h"
#include "parsing/testing/sample_files.h"

namespace tess::parsing {
namespace {

using tess::testing::read_file;
using testing::installed_sample;

// The folder constants end in a slash because the tests append bare file names to them.
constexpr const char* kMimetype =
    "/usr/share/gocode/src/github.com/gabriel-vasile/mimetype/testdata/";
constexpr const char* kMimetypePackage = "golang-github-gabriel-vasile-mimetype-dev";
constexpr const char* kXlsx2csv = "/usr/share/doc/xlsx2csv/examples/test/";
constexpr const char* kDebmake = "/usr/share/doc/debmake-doc/";

// Puts a newline after each page, the last one too, so a wanted string ending in "\n" can also
// match at the end of a page.
std::string all_text(const std::vector<PageText>& pages) {
  std::string out;
  for (const PageText& p : pages) out += p.text + "\n";
  return out;
}

TEST(RealFiles, MimetypeSamples) {
  struct Case {
    const char* file;
    // Each string must occur somewhere in the joined text. An empty list asks only that the file
    // parses without an error and yields valid UTF-8.
    std::vector<const char*> want;
  };
  const Case cases[] = {
      {"docx.docx", {"asdasdasdasd"}},
      {"pptx.pptx", {"asdasd\nasdasdasddd\n", "Click to edit the title text format"}},
      {"xlsx.1.xlsx", {"# Sheet1"}},
      {"xlsx.2.xlsx", {"# Foaie1\nasdasdasd\n"}},
      {"utf16lebom.txt", {"this is a utf16 file with LE characters\nit also has a BOM"}},
      {"utf16bebom.txt", {"this is a utf16 file with BE characters\nit also has a BOM"}},
      {"utf8.txt", {}},
      {"html.iso88591.html", {"hello website"}},
      {"html.utf8.html", {}},
      {"json.json", {}},
      {"js.js", {}},
      {"py.py", {}},
      {"php.php", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = installed_sample(std::string(kMimetype) + c.file);
    // GTEST_SKIP returns from the test body, so the first absent sample ends the loop and the
    // cases after it do not run.
    if (path.empty()) GTEST_SKIP() << "needs the Debian package " << kMimetypePackage;
    const auto pages = parse_document(path, false, std::nullopt);
    // A failed ASSERT leaves the test, so the dereference of pages below is reached only with a
    // value.
    ASSERT_TRUE(pages.ok()) << pages.error().message();
    const std::string text = all_text(*pages);
    EXPECT_TRUE(is_valid_utf8(text));
    for (const char* want : c.want) EXPECT_NE(text.find(want), std::string::npos) << text;
  }
}

TEST(RealFiles, MimetypeNonDocumentsFailCleanly) {
  // Files of other formats under a supported name are refused with the reader's message.
  struct Case {
    const char* file;
    const char* as;
    // Only the start of the message is compared, which leaves room for a detail after "invalid
    // xlsx: " or "pdf parse failed: ".
    const char* want_prefix;
  };
  // An ODT file is itself a ZIP archive, so the container opens and the expected message is about
  // the missing part. The other two samples are not in the format their new name claims at all.
  const Case cases[] = {
      {"odt.odt", "docx", "docx missing word/document.xml"},
      {"7z.7z", "xlsx", "invalid xlsx: "},
      {"jpg.jpg", "pdf", "pdf parse failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto source = installed_sample(std::string(kMimetype) + c.file);
    if (source.empty()) GTEST_SKIP() << "needs the Debian package " << kMimetypePackage;
    tess::testing::TempDir dir;
    // The sample is copied under the extension in `as`, for example odt.odt to sample.docx, and
    // the installed file stays untouched. The folder is declared inside the loop, so each case has
    // its own.
    const auto renamed = dir / (std::string("sample.") + c.as);
    std::filesystem::copy_file(source, renamed);
    const auto pages = parse_document(renamed, false, std::nullopt);
    ASSERT_FALSE(pages.ok());
    EXPECT_TRUE(pages.error().message().starts_with(c.want_prefix)) << pages.error().message();
  }
}

// Brings the expected CSV into the form of the extracted text: carriage returns go, and a
// backslash followed by n or t becomes a real newline or tab. The four characters a\nb become "a",
// a newline and "b". Any other backslash, also one at the very end, is copied as it stands.
std::string unescape_csv(std::string csv) {
  std::string out;
  for (size_t i = 0; i < csv.size(); ++i) {
    if (csv[i] == '\r') continue;
    if (csv[i] == '\\' && i + 1 < csv.size() && (csv[i + 1] == 'n' || csv[i + 1] == 't')) {
      out.push_back(csv[i + 1] == 'n' ? '\n' : '\t');
      // Steps over the letter; the loop's own increment then passes the backslash.
      ++i;
    } else {
      out.push_back(csv[i]);
    }
  }
  return out;
}

// Every text cell we extract is one that xlsx2csv's expected CSV holds too, and the
// sheets are those the CSV names.
TEST(RealFiles, Xlsx2csvExamplesAgreeWithTheirCsv) {
  const char* names[] = {"empty_row",         "escape",          "input-weird", "junk-small",
                         "last-column-empty", "namespace",       "no_cell_ids", "sheets",
                         "sheets_order",      "skip_empty_lines"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const auto xlsx = installed_sample(std::string(kXlsx2csv) + name + ".xlsx");
    const auto csv_path = installed_sample(std::string(kXlsx2csv) + name + ".csv");
    // Both files are needed, and one that is absent skips the names still to come as well.
    if (xlsx.empty() || csv_path.empty()) GTEST_SKIP() << "needs the Debian package xlsx2csv";
    const Result<std::string> text = xlsx_to_text(xlsx);
    ASSERT_TRUE(text.ok()) << text.error().message();
    const std::string csv = unescape_csv(read_file(csv_path));
    // The text is compared line by line, so a cell with a line break is checked in pieces. Each
    // piece may occur anywhere in the CSV: row and column are not compared, and a CSV cell absent
    // from the text fails nothing.
    std::istringstream lines(*text);
    size_t cells = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      if (line.starts_with("# ")) {
        // Sheet names can be checked only against a CSV that starts with a sheet separator; with
        // other CSVs the heading line is passed over.
        if (csv.starts_with("-------- ")) {
          // For "# Data" this looks for " - Data" and a newline. The newline keeps a name from
          // matching as the mere beginning of a longer one.
          EXPECT_NE(csv.find(" - " + line.substr(2) + "\n"), std::string::npos) << line;
        }
        continue;
      }
      ++cells;
      EXPECT_NE(csv.find(line), std::string::npos) << line;
    }
    // The string_view makes this a comparison of characters; two plain const char* would be
    // compared by address. The count keeps an empty extraction from passing unnoticed, and only
    // input-weird may give no cells.
    if (std::string_view(name) != "input-weird") {
      EXPECT_GT(cells, 0u);
    }
  }
}

TEST(RealFiles, DebmakeManualAsPdfEpubAndHtml) {
  const auto pdf = installed_sample(std::string(kDebmake) + "debmake-doc.en.pdf");
  const auto epub = installed_sample(std::string(kDebmake) + "debmake-doc.en.epub");
  const auto html = installed_sample(std::string(kDebmake) + "html/ch01.en.html");
  if (pdf.empty() || epub.empty() || html.empty())
    GTEST_SKIP() << "needs the Debian package debmake-doc";

  const auto pdf_pages = parse_document(pdf, false, std::nullopt);
  ASSERT_TRUE(pdf_pages.ok()) << pdf_pages.error().message();
  // Being an ASSERT, this also guards the front() calls below against an empty list.
  ASSERT_GT(pdf_pages->size(), 100u);
  EXPECT_EQ(pdf_pages->front().page, 2u);  // the cover page has no text layer
  EXPECT_TRUE(pdf_pages->front().text.starts_with("Guide for Debian Maintainers"));
  // Page numbers must rise strictly but may have gaps: the first entry is page 2, so an index in
  // this list is not a page number.
  for (size_t i = 1; i < pdf_pages->size(); ++i) {
    EXPECT_LT((*pdf_pages)[i - 1].page, (*pdf_pages)[i].page);
  }

  const auto epub_pages = parse_document(epub, false, std::nullopt);
  ASSERT_TRUE(epub_pages.ok()) << epub_pages.error().message();
  const std::string book = all_text(*epub_pages);
  EXPECT_NE(book.find("Guide for Debian Maintainers"), std::string::npos);
  EXPECT_NE(book.find("debmake"), std::string::npos);
  // A leftover tag would show that markup reached the text.
  EXPECT_EQ(book.find("<p>"), std::string::npos);

  const auto html_pages = parse_document(html, false, std::nullopt);
  ASSERT_TRUE(html_pages.ok()) << html_pages.error().message();
  const std::string chapter = all_text(*html_pages);
  EXPECT_NE(chapter.find("Overview"), std::string::npos);
  // The tag is left open so that one with attributes is found too.
  EXPECT_EQ(chapter.find("<div"), std::string::npos);
}

TEST(RealFiles, DebmakeManualInChinese) {
  for (const char* lang : {"zh-cn"}) {
    SCOPED_TRACE(lang);
    const auto pdf = installed_sample(std::string(kDebmake) + "debmake-doc." + lang + ".pdf");
    const auto epub = installed_sample(std::string(kDebmake) + "debmake-doc." + lang + ".epub");
    if (pdf.empty() || epub.empty()) GTEST_SKIP() << "needs the Debian package debmake-doc";
    // The PDF and the EPUB must pass the same checks, and the path printed on failure tells them
    // apart.
    for (const auto& path : {pdf, epub}) {
      const auto pages = parse_document(path, false, std::nullopt);
      ASSERT_TRUE(pages.ok()) << pages.error().message();
      const std::string text = all_text(*pages);
      EXPECT_TRUE(is_valid_utf8(text));
      // Some CJK ideographs must come through.
      EXPECT_NE(text.find("\xE7\x9A\x84"), std::string::npos) << path;  // 的
    }
  }
}

}  // namespace
}  // namespace tess::parsing
