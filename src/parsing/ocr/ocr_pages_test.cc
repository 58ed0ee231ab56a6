// OCR of real pages: pages of the Debian manual (debmake-doc) rendered to PNG and JPEG at
// 150 dpi by pdftoppm at build time, read back and compared with pdftotext's text of the
// same page by character error rate after white-space folding. Skipped when the models or
// the pages are absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "parsing/ocr/ocr_engine.h"
#include "parsing/ocr/run_ocr.h"
#include "parsing/parse_document.h"
#include "parsing/testing/sample_files.h"

namespace tess::parsing::ocr {
namespace {

namespace fs = std::filesystem;
using tess::testing::read_file;
using tess::testing::TempDir;
using tess::testing::write_file;

const fs::path kModels = TESS_OCR_MODELS_DIR;
const fs::path kPages = TESS_OCR_PAGES_DIR;

#define SKIP_WITHOUT_MODELS()                                            \
  if (!find_model_files(kModels).ok())                                   \
  GTEST_SKIP() << "the OCR models are absent under " << kModels.string() \
               << " (scripts/dev setup fetches them)"
#define SKIP_WITHOUT_PAGES()                                        \
  if (!fs::exists(kPages / "en-12.png"))                            \
  GTEST_SKIP() << "the rendered pages are absent: the build needs " \
                  "debmake-doc and poppler-utils (pdftoppm, pdftotext)"

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += static_cast<size_t>(length);
  }
  return out;
}

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

bool is_space(char32_t c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }

// Each run of white space (line breaks included) as one blank, none at the ends, on both
// sides alike: OCR breaks lines where the page does, pdftotext where its layout analysis
// does. No blank is kept beside a CJK character: Chinese sets no spaces, while pdftotext
// writes the typesetter's narrow glue between CJK and Latin text as one.
std::u32string fold_white_space(std::string_view text) {
  const std::u32string in = code_points(text);
  std::u32string out;
  bool pending = false;
  for (char32_t c : in) {
    if (is_space(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending && !is_cjk(c) && !is_cjk(out.back())) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

// Edit distance over the reference's length, both texts folded.
double char_error_rate(std::string_view reference, std::string_view hypothesis) {
  const std::u32string a = fold_white_space(reference);
  const std::u32string b = fold_white_space(hypothesis);
  std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      current[j] = std::min(
          {previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(previous, current);
  }
  return a.empty() ? 1.0 : static_cast<double>(previous[b.size()]) / static_cast<double>(a.size());
}

std::string encode(const cv::Mat& bgr, const char* ext) {
  std::vector<uchar> bytes;
  EXPECT_TRUE(cv::imencode(ext, bgr, bytes));
  return std::string(bytes.begin(), bytes.end());
}

struct PageCase {
  const char* name;
  std::string image;      // encoded bytes
  const char* reference;  // pdftotext's text, a file under kPages
  double max_cer;
};

void expect_pages(const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> text = run_ocr(c.image, kModels);
    ASSERT_TRUE(text.ok()) << text.error().message();
    const std::string reference = read_file(kPages / c.reference);
    const double cer = char_error_rate(reference, *text);
    std::printf("[ OCR CER  ] %s: %.2f %%\n", c.name, 100 * cer);
    EXPECT_LE(cer, c.max_cer) << *text;
  }
}

// The measure counts a lost blank between words as one error, and nothing else of white space.
TEST(OcrCharErrorRate, CountsLostBlanksBetweenWordsOnly) {
  struct Case {
    const char* reference;
    const char* hypothesis;
    double want;
  };
  const Case cases[] = {
      {"two  words\nand\tmore\f", " two words and more", 0.0},
      {"a b c d", "abcd", 3.0 / 7},
      {"在 Debian 社区\n中", "在Debian社区中", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_DOUBLE_EQ(char_error_rate(c.reference, c.hypothesis), c.want);
  }
}

TEST(OcrPages, EnglishPngAndJpeg) {
  SKIP_WITHOUT_MODELS();
  SKIP_WITHOUT_PAGES();
  expect_pages({
      {"English page, PNG", read_file(kPages / "en-12.png"), "en-12.txt", 0.03},
      {"English page, JPEG", read_file(kPages / "en-12.jpg"), "en-12.txt", 0.03},
  });
}

TEST(OcrPages, EnglishTurnedAndSmallPrint) {
  SKIP_WITHOUT_MODELS();
  SKIP_WITHOUT_PAGES();
  const cv::Mat page = cv::imread((kPages / "en-12.png").string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(page.empty());
  // Turned 10 degrees about its centre on a white ground large enough to keep every line.
  const cv::Point2f centre(page.cols / 2.0f, page.rows / 2.0f);
  cv::Mat turn = cv::getRotationMatrix2D(centre, 10.0, 1.0);
  const cv::Rect2f bounds = cv::RotatedRect(centre, page.size(), 10.0f).boundingRect2f();
  turn.at<double>(0, 2) += bounds.width / 2.0 - centre.x;
  turn.at<double>(1, 2) += bounds.height / 2.0 - centre.y;
  cv::Mat rotated;
  cv::warpAffine(page, rotated, turn, bounds.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar(255, 255, 255));
  // Five lines of the body at 60 % of their size (small print, as at 90 dpi); the
  // reference is pdftotext's text of the same area.
  cv::Mat small;
  cv::resize(page(cv::Rect(0, 1020, page.cols, 165)), small, cv::Size(), 0.6, 0.6, cv::INTER_AREA);

  expect_pages({
      {"English page turned 10 degrees", encode(rotated, ".png"), "en-12.txt", 0.03},
      {"English small print", encode(small, ".png"), "en-12-small.txt", 0.03},
  });
}

// The page's body lines that run the full width of the text (about 950 pixels at 150 dpi and
// 1900 at 300, each wider at the recognition height than the tensor), cut out at both
// resolutions: read in pieces at their own scale, letter for letter. The reference is
// pdftotext's text of the same area.
TEST(OcrPages, FullWidthLinesAt150And300Dpi) {
  SKIP_WITHOUT_MODELS();
  SKIP_WITHOUT_PAGES();
  const cv::Mat page = cv::imread((kPages / "en-12.png").string(), cv::IMREAD_COLOR);
  const cv::Mat fine = cv::imread((kPages / "en-12-300.png").string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(fine.empty());
  expect_pages({
      {"English full-width lines, 150 dpi", encode(page(cv::Rect(0, 1020, page.cols, 165)), ".png"),
       "en-12-small.txt", 0.01},
      {"English full-width lines, 300 dpi", encode(fine(cv::Rect(0, 2040, fine.cols, 330)), ".png"),
       "en-12-small.txt", 0.01},
      {"English page, 300 dpi", read_file(kPages / "en-12-300.png"), "en-12.txt", 0.03},
  });
}

TEST(OcrPages, ChinesePngAndJpeg) {
  SKIP_WITHOUT_MODELS();
  SKIP_WITHOUT_PAGES();
  expect_pages({
      {"Chinese page, PNG", read_file(kPages / "zh-12.png"), "zh-12.txt", 0.08},
      {"Chinese page, JPEG", read_file(kPages / "zh-12.jpg"), "zh-12.txt", 0.08},
  });
}

// The image route with OCR on: text from the engine, and its errors passed on unchanged,
// never the advice to switch OCR on.
TEST(OcrImageRoute, ParseDocumentRunsOcr) {
  SKIP_WITHOUT_MODELS();
  SKIP_WITHOUT_PAGES();
  TempDir dir;
  fs::copy_file(kPages / "zh-12.png", dir / "scan.png");
  write_file(dir / "broken.webp", "RIFF....WEBP but cut short");
  const ParseEnv env{.run_ocr = run_ocr, .converter = std::nullopt, .should_stop = {}};
  const Result<std::vector<PageText>> pages = parse_document(dir / "scan.png", true, kModels, env);
  ASSERT_TRUE(pages.ok()) << pages.error().message();
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ((*pages)[0].page, 1u);
  EXPECT_NE((*pages)[0].text.find("Debian"), std::string::npos);
  const Result<std::vector<PageText>> broken =
      parse_document(dir / "broken.webp", true, kModels, env);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with("OCR image decode failed: "));
  EXPECT_EQ(parse_document(dir / "scan.png", false, kModels, env).error(), image_ocr_disabled());
}

// Giving the sessions' memory back between index runs changes nothing the engine reads: the
// page reads the same after a release, and a release with nothing used since is harmless.
TEST(OcrEngineMemory, PagesReadTheSameAfterTheMemoryWasGivenBack) {
  SKIP_WITHOUT_MODELS();
  SKIP_WITHOUT_PAGES();
  const std::string page = read_file(kPages / "en-12.png");
  const Result<std::string> before = run_ocr(page, kModels);
  ASSERT_TRUE(before.ok()) << before.error().message();
  const Result<std::shared_ptr<const OcrEngine>> engine = cached_engine(*find_model_files(kModels));
  ASSERT_TRUE(engine.ok());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Status released = (*engine)->release_memory();
    ASSERT_TRUE(released.ok()) << released.error().message();
  }
  release_ocr_memory();
  const Result<std::string> after = run_ocr(page, kModels);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(*after, *before);
}

}  // namespace
}  // namespace tess::parsing::ocr
