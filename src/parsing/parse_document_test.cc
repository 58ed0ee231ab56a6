/*
 * Runs parse_document on files made in a temporary folder and compares the pages or the error
 * text. It covers the choice of route by extension, the order of the checks, the hand-over to the
 * OCR runner, the numbering of PDF pages and the limit on text files. A lambda stands in for the
 * OCR engine, so no models are needed, and calls without a ParseEnv run with no engine at all.
 */
#include "parsing/parse_document.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "parsing/read_limits.h"
#include "parsing/testing/sample_files.h"

namespace tess::parsing {
namespace {

using tess::testing::TempDir;
using tess::testing::write_file;
using testing::write_pdf;

// The message of a coded error is its code, a colon and a blank, then the text;
// image_ocr_disabled() passes the two parts separately.
constexpr const char* kOcrOff =
    "image_ocr_disabled: Image documents require OCR (Settings \u2192 Retrieval & Embedding "
    "\u2192 OCR Text Recognition)";

// Success becomes a marker string, so an unexpected success shows up as a failed comparison and
// error() is not called on a Result that holds pages.
std::string error_of(const Result<std::vector<PageText>>& r) {
  return r.ok() ? std::string("<ok>") : r.error().message();
}

TEST(ParseDocument, OcrDisabledTextIsExact) {
  // The size is in bytes: each of the two arrows takes three in UTF-8.
  EXPECT_EQ(std::string_view(kOcrOff).size(), 109u);
  EXPECT_EQ(image_ocr_disabled().message(), kOcrOff);
}

TEST(ParseDocument, RoutesByExtension) {
  TempDir dir;
  write_file(dir / "Notes.TXT", "hello\r\nworld");
  write_file(dir / "feed.xml", "<?xml version=\"1.0\"?><a><b>x &amp;lt; y</b></a>");
  write_file(dir / "nb.ipynb", "{\"cells\": []}");
  write_file(dir / "page.html", "<html><style>p{}</style><p>Hi&nbsp;there</p></html>");
  write_file(dir / "bom.md", "\xEF\xBB\xBF# Title");
  write_file(dir / "empty.csv", "");
  struct Case {
    const char* file;
    std::vector<PageText> want;
  };
  // An upper-case extension is recognised. The doubly escaped entity in feed.xml is decoded twice,
  // down to "<", while the notebook counts as plain text and keeps its JSON. An empty file still
  // gives one empty page.
  const Case cases[] = {
      {"Notes.TXT", {{1, "hello\nworld"}}},     {"feed.xml", {{1, "x < y"}}},
      {"nb.ipynb", {{1, "{\"cells\": []}"}}},   {"page.html", {{1, "Hi there"}}},
      {"bom.md", {{1, "\xEF\xBB\xBF# Title"}}}, {"empty.csv", {{1, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto pages = parse_document(dir / c.file, false, std::nullopt);
    ASSERT_TRUE(pages.ok()) << pages.error().message();
    EXPECT_EQ(*pages, c.want);
  }
}

TEST(ParseDocument, Errors) {
  TempDir dir;
  write_file(dir / "Makefile", "all:\n");
  // The literal is split because B and C are hex digits and would otherwise be read as part of the
  // escape before them.
  write_file(dir /
                 "data.\xC3\x85"
                 "BC",
             "x");
  write_file(dir / "photo.PNG", "\x89PNG");
  struct Case {
    std::string file;
    bool ocr;
    bool folder;
    std::string want;
  };
  // A name without an extension leaves the message ending in the dot. The capital letter C3 85
  // must come back as C3 A5, which lower-casing ASCII alone would not do. absent.weird shows that
  // a missing file is reported before an unknown kind.
  const Case cases[] = {
      {"Makefile", false, false, "unsupported_type: ."},
      {"data.\xC3\x85"
       "BC",
       false, false,
       "unsupported_type: .\xC3\xA5"
       "bc"},
      {"absent.weird", false, false, "file_not_found"},
      {"absent.pdf", false, false, "file_not_found"},
      {"photo.PNG", false, true, kOcrOff},
      {"photo.PNG", true, false, kOcrOff},
      {"photo.PNG", true, true, kOcrOff},  // no OCR engine linked in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::optional<std::filesystem::path> folder =
        c.folder ? std::optional(dir.path()) : std::nullopt;
    EXPECT_EQ(error_of(parse_document(dir / c.file, c.ocr, folder)), c.want);
  }
}

TEST(ParseDocument, ImagesGoThroughTheOcrRunner) {
  TempDir dir;
  write_file(dir / "scan.jpg", "jpeg bytes");
  std::string seen;
  ParseEnv env;
  std::string answer;
  // The document's stop check reaches the runner, which asks it while it decodes.
  bool stop_answer = false;
  bool runner_saw_stop = false;
  env.should_stop = [&] { return stop_answer; };
  // `answer` and `stop_answer` are captured by reference, so the test steers later calls by
  // changing them. The bytes are copied into `seen` because the view does not outlive the call.
  env.run_ocr = [&](std::string_view bytes, const std::filesystem::path&,
                    const std::function<bool()>& stop) -> Result<std::string> {
    seen = std::string(bytes);
    runner_saw_stop = stop && stop();
    if (answer == "fail") return Error::text("OCR image decode failed: bad");
    return answer;
  };
  answer = "  line one\nline two \n";
  const auto pages = parse_document(dir / "scan.jpg", true, dir.path(), env);
  ASSERT_TRUE(pages.ok()) << pages.error().message();
  EXPECT_EQ(*pages, (std::vector<PageText>{{1, "line one\nline two"}}));
  EXPECT_EQ(seen, "jpeg bytes");
  EXPECT_FALSE(runner_saw_stop);
  stop_answer = true;
  // A stop check that answers true does not end the parse by itself. This runner notes the answer
  // and still returns its text, so the call succeeds; giving up is left to the runner.
  ASSERT_TRUE(parse_document(dir / "scan.jpg", true, dir.path(), env).ok());
  EXPECT_TRUE(runner_saw_stop);
  answer = " \n\t";
  EXPECT_EQ(error_of(parse_document(dir / "scan.jpg", true, dir.path(), env)),
            "ocr_empty: OCR succeeded but no text was detected");
  // The runner's error comes back without a prefix, unlike a failure to read the image file.
  answer = "fail";
  EXPECT_EQ(error_of(parse_document(dir / "scan.jpg", true, dir.path(), env)),
            "OCR image decode failed: bad");
}

TEST(ParseDocument, PdfPagesKeepTheirNumbersAndSkipEmptyOnes) {
  TempDir dir;
  write_pdf(dir / "three.pdf", {"First page", "", "Third page"});
  const auto pages = parse_document(dir / "three.pdf", false, std::nullopt);
  ASSERT_TRUE(pages.ok()) << pages.error().message();
  // The empty second page is left out, yet the third keeps its number.
  EXPECT_EQ(*pages, (std::vector<PageText>{{1, "First page"}, {3, "Third page"}}));

  write_pdf(dir / "blank.pdf", {"", ""});
  EXPECT_EQ(error_of(parse_document(dir / "blank.pdf", false, std::nullopt)),
            "pdf_scanned_or_encrypted: No text layer extracted (the file may be scanned or "
            "encrypted)");
  write_file(dir / "fake.pdf", "not a pdf at all");
  EXPECT_TRUE(error_of(parse_document(dir / "fake.pdf", false, std::nullopt))
                  .starts_with("pdf parse failed: "));
}

TEST(ParseDocument, TextFilesPastTheLimitFailClearly) {
  TempDir dir;
  const auto path = dir / "huge.log.txt";
  write_file(path, "");
  // Growing an empty file by truncate sets its size without writing 64 MiB of data. One byte past
  // the limit is enough for the read to refuse it.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxTextFileBytes + 1)), 0);
  EXPECT_EQ(error_of(parse_document(path, false, std::nullopt)),
            "file_too_large: The file is larger than 64 MiB");
}

TEST(ParseDocument, UnreadableTextFileGivesTheSystemText) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.txt");
  // A folder exists, so the check for a missing file passes, and the system's own text is what
  // comes back.
  EXPECT_EQ(error_of(parse_document(dir / "folder.txt", false, std::nullopt)), "Is a directory");
}

}  // namespace
}  // namespace tess::parsing
