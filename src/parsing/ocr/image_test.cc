// The image decoders: the same pixels as OpenCV's decoder gave for every kind of file OCR
// reads (real files written by others and files built here), the pixel budget read from
// each format's header before anything is decoded, and broken files refused with a message.
#include "parsing/ocr/image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "parsing/ocr/testing/image_files.h"
#include "parsing/testing/sample_files.h"

namespace tess::parsing::ocr {
namespace {

namespace fs = std::filesystem;
using namespace tess::parsing::ocr::testing;
using tess::parsing::testing::installed_sample;
using tess::testing::read_file;
using tess::testing::TempDir;

// A picture with every channel and position different, of odd size.
cv::Mat test_card(int width = 37, int height = 23) {
  cv::Mat bgr(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(7 * x), static_cast<uchar>(11 * y),
                                          static_cast<uchar>(3 * x + 5 * y));
    }
  }
  return bgr;
}

std::string encode(const cv::Mat& image, const char* ext, const std::vector<int>& params = {}) {
  std::vector<uchar> bytes;
  if (!cv::imencode(ext, image, bytes, params)) throw std::runtime_error("imencode failed");
  return std::string(bytes.begin(), bytes.end());
}

// What OpenCV's decoder made of the bytes, as RGB.
cv::Mat reference(const std::string& bytes) {
  const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
  cv::Mat bgr = cv::imdecode(raw, cv::IMREAD_COLOR);
  if (bgr.empty()) return bgr;
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

std::string bytes_of(const std::vector<uint8_t>& values) {
  return std::string(values.begin(), values.end());
}

// Rows of the test card as a TIFF page of `samples` interleaved samples.
TiffPage card_page(uint16_t photometric, uint16_t samples, uint16_t bits,
                   uint16_t orientation = 1) {
  const cv::Mat bgr = test_card();
  TiffPage page = tiff_page(static_cast<uint32_t>(bgr.cols), static_cast<uint32_t>(bgr.rows),
                            photometric, samples, bits, orientation);
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      const uint8_t values[4] = {p[2], p[1], p[0], static_cast<uint8_t>(x * 9)};
      for (uint16_t s = 0; s < samples; ++s) {
        if (bits == 16) page.pixels.push_back(static_cast<char>(values[s] ^ 0x5A));
        page.pixels.push_back(static_cast<char>(values[s]));
      }
    }
  }
  return page;
}

// The test card's rows through a palette of 16 greens (4 bits) or 256 colours (8 bits).
BmpFile palette_bmp(uint16_t bits, uint32_t header = 40) {
  BmpFile bmp = bmp_header(37, 23, bits, 0, header);
  for (uint32_t i = 0; i < (1u << bits); ++i) bmp.palette.push_back(i * 0x010305 + 0x400000);
  const uint32_t stride = (37 * bits + 31) / 32 * 4;
  for (int y = 22; y >= 0; --y) {
    std::string row(stride, '\0');
    for (int x = 0; x < 37; ++x) {
      const uint32_t index = (x * 5 + y * 3) % (1u << bits);
      if (bits == 8) row[x] = static_cast<char>(index);
      if (bits == 4) row[x / 2] = static_cast<char>(row[x / 2] | index << (x % 2 ? 0 : 4));
      if (bits == 1) row[x / 8] = static_cast<char>(row[x / 8] | index << (7 - x % 8));
    }
    bmp.pixels += row;
  }
  return bmp;
}

// Bytes of `bits` per pixel for every pixel of the card, rows bottom first and padded.
BmpFile direct_bmp(uint16_t bits, uint32_t compression, std::vector<uint32_t> masks,
                   uint32_t header = 40, bool top_first = false) {
  const cv::Mat bgr = test_card();
  BmpFile bmp = bmp_header(bgr.cols, top_first ? -bgr.rows : bgr.rows, bits, compression, header);
  bmp.masks = masks;
  const uint32_t stride = (static_cast<uint32_t>(bgr.cols) * bits + 31) / 32 * 4;
  for (int i = 0; i < bgr.rows; ++i) {
    const int y = top_first ? i : bgr.rows - 1 - i;
    std::string row;
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      if (bits == 16) {
        const bool rgb565 = masks.size() == 3 && masks[1] == 0x7E0;
        const uint32_t v = rgb565 ? (p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3
                                  : (p[2] >> 3) << 10 | (p[1] >> 3) << 5 | p[0] >> 3;
        row.push_back(static_cast<char>(v & 0xFF));
        row.push_back(static_cast<char>(v >> 8));
      } else {
        row.append({static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2])});
        if (bits == 32) row.push_back(static_cast<char>(0x80));
      }
    }
    row.resize(stride, '\0');
    bmp.pixels += row;
  }
  return bmp;
}

// 8- or 4-bit runs: an encoded run, a literal run, a jump and the end markers.
BmpFile rle_bmp(bool four) {
  BmpFile bmp = bmp_header(10, 4, static_cast<uint16_t>(four ? 4 : 8), four ? 2u : 1u);
  for (uint32_t i = 0; i < 16; ++i) bmp.palette.push_back(0x102030 * (i + 1) & 0xFFFFFF);
  // The 4-bit jump stays in its row: OpenCV's reader dropped the rows of a 4-bit jump.
  std::vector<uint8_t> runs = four
                                  ? std::vector<uint8_t>{4,  0x12, 0, 3, 0x34, 0x50, 0, 0,  // row 0
                                                         0,  2,    3, 0,                    // jump
                                                         5,  0x67, 0, 0,                    // row 1
                                                         10, 0xAB, 0, 1}
                                  : std::vector<uint8_t>{4,  1, 0, 3, 2, 3, 4, 0, 0, 0,  // row 0
                                                         0,  2, 3, 1,                    // jump
                                                         5,  6, 0, 0,                    // row 1
                                                         10, 9, 0, 1};
  bmp.pixels = bytes_of(runs);
  // OpenCV's reader of 4-bit runs reads past their end marker.
  if (four) bmp.pixels.append(8, '\0');
  return bmp;
}

std::string multi_page_tiff() {
  TiffPage first = card_page(2, 3, 8);
  TiffPage second = card_page(2, 3, 8);
  std::reverse(second.pixels.begin(), second.pixels.end());
  return tiff_file({first, second});
}

struct Kind {
  std::string name;
  std::string bytes;
};

std::vector<Kind> kinds() {
  const cv::Mat card = test_card();
  cv::Mat grey, rgba, deep, deep_grey;
  cv::cvtColor(card, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(card, rgba, cv::COLOR_BGR2BGRA);
  for (int x = 0; x < rgba.cols; ++x)
    rgba.col(x).forEach<cv::Vec4b>(
        [&](cv::Vec4b& p, const int*) { p[3] = static_cast<uchar>(x * 7); });
  card.convertTo(deep, CV_16UC3, 257.0, 91.0);
  grey.convertTo(deep_grey, CV_16UC1, 250.0);
  std::string cmyk;
  for (int y = 0; y < card.rows; ++y) {
    for (int x = 0; x < card.cols; ++x) {
      const cv::Vec3b p = card.at<cv::Vec3b>(y, x);
      cmyk.append({static_cast<char>(255 - p[2]), static_cast<char>(255 - p[1]),
                   static_cast<char>(255 - p[0]), static_cast<char>(200 + x)});
    }
  }
  std::vector<Kind> out = {
      {"PNG RGB", encode(card, ".png")},
      {"PNG grey", encode(grey, ".png")},
      {"PNG bilevel", encode(grey, ".png", {cv::IMWRITE_PNG_BILEVEL, 1})},
      {"PNG RGBA", encode(rgba, ".png")},
      {"PNG 16-bit RGB", encode(deep, ".png")},
      {"PNG 16-bit grey", encode(deep_grey, ".png")},
      {"JPEG RGB", encode(card, ".jpg")},
      {"JPEG grey", encode(grey, ".jpg")},
      {"JPEG progressive", encode(card, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
      {"JPEG CMYK", cmyk_jpeg(37, 23, cmyk)},
      {"JPEG cut short", encode(card, ".jpg").substr(0, 400)},
      {"WebP lossy", encode(card, ".webp", {cv::IMWRITE_WEBP_QUALITY, 80})},
      {"WebP lossless", encode(card, ".webp", {cv::IMWRITE_WEBP_QUALITY, 101})},
      {"WebP RGBA", encode(rgba, ".webp", {cv::IMWRITE_WEBP_QUALITY, 101})},
      {"TIFF RGB (OpenCV's)", encode(card, ".tiff")},
      {"TIFF grey (OpenCV's)", encode(grey, ".tiff")},
      {"TIFF RGBA (OpenCV's)", encode(rgba, ".tiff")},
      {"TIFF 16-bit (OpenCV's)", encode(deep, ".tiff")},
      {"TIFF 16-bit RGB", tiff_file({card_page(2, 3, 16)})},
      {"TIFF CMYK", tiff_file({card_page(5, 4, 8)})},
      {"TIFF RGB with unassociated alpha",
       [] {
         TiffPage p = card_page(2, 4, 8);
         p.alpha = true;
         return tiff_file({p});
       }()},
      {"TIFF two pages", multi_page_tiff()},
      {"BMP 24-bit (OpenCV's)", encode(card, ".bmp")},
      {"BMP grey (OpenCV's)", encode(grey, ".bmp")},
      {"BMP 1-bit", bmp_file(palette_bmp(1))},
      {"BMP 4-bit", bmp_file(palette_bmp(4))},
      {"BMP 8-bit", bmp_file(palette_bmp(8))},
      {"BMP 8-bit, core header", bmp_file(palette_bmp(8, 12))},
      {"BMP 16-bit 5-5-5", bmp_file(direct_bmp(16, 0, {}))},
      {"BMP 16-bit 5-6-5", bmp_file(direct_bmp(16, 3, {0xF800, 0x7E0, 0x1F}))},
      {"BMP 24-bit top first", bmp_file(direct_bmp(24, 0, {}, 40, true))},
      {"BMP 24-bit, core header", bmp_file(direct_bmp(24, 0, {}, 12))},
      {"BMP 32-bit, V5 header", bmp_file(direct_bmp(32, 3, {0xFF0000, 0xFF00, 0xFF}, 124))},
      {"BMP RLE8", bmp_file(rle_bmp(false))},
      {"BMP RLE4", bmp_file(rle_bmp(true))},
  };
  for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
    out.push_back({"JPEG EXIF orientation " + std::to_string(orientation),
                   with_exif_orientation(encode(card, ".jpg"), orientation)});
    out.push_back({"TIFF orientation " + std::to_string(orientation),
                   tiff_file({card_page(2, 3, 8, orientation)})});
  }
  // Files written by others.
  for (const char* name :
       {"python.png", "python.jpg", "python-raw.jpg", "python.webp", "python.tiff", "python.bmp"}) {
    const fs::path path =
        installed_sample(std::string("/usr/lib/python3.11/test/imghdrdata/") + name);
    if (!path.empty()) out.push_back({name, read_file(path)});
  }
  const fs::path pngtest = installed_sample("/usr/share/doc/libpng-dev/examples/pngtest.png");
  if (!pngtest.empty()) out.push_back({"pngtest.png (RGBA, interlaced)", read_file(pngtest)});
  return out;
}

TEST(OcrImage, SamePixelsAsOpenCvGaveForEveryKind) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const cv::Mat want = reference(kind.bytes);
    const Result<cv::Mat> got = decode_image(kind.bytes);
    if (want.empty()) {  // refused then, refused now
      EXPECT_FALSE(got.ok());
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->type(), CV_8UC3);
    if (got->size() != want.size()) {
      ADD_FAILURE() << got->size() << " instead of " << want.size();
      continue;
    }
    cv::Mat difference;
    cv::absdiff(*got, want, difference);
    double max_difference = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &max_difference);
    EXPECT_EQ(max_difference, 0);
  }
}

// The peak resident memory of the process so far, in bytes.
uint64_t peak_memory() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(OcrImage, RefusesAnImageOverThePixelBudgetFromItsHeader) {
  const cv::Mat card = test_card(16, 16);
  TiffPage tiff_header = tiff_page(20000, 20000);
  tiff_header.pixels = std::string(64, '\0');  // a strip far shorter than it says
  const BmpFile huge_bmp = bmp_header(20000, -20000);
  struct Case {
    const char* name;
    std::string bytes;
    const char* size;
  };
  const Case cases[] = {
      {"PNG of zero rows", png_bomb(20000, 20000), "20000 x 20000"},
      {"JPEG", jpeg_with_size(encode(card, ".jpg"), 20000, 20000), "20000 x 20000"},
      {"WebP", webp_with_size(encode(card, ".webp", {cv::IMWRITE_WEBP_QUALITY, 101}), 16384, 16384),
       "16384 x 16384"},
      {"TIFF", tiff_file({tiff_header}), "20000 x 20000"},
      {"BMP", bmp_file(huge_bmp), "20000 x 20000"},
      {"PNG just over the budget", png_bomb(10'001, 10'000), "10001 x 10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), 1u << 20);
    const uint64_t before = peak_memory();
    const Result<cv::Mat> image = decode_image(c.bytes);
    const uint64_t grown = peak_memory() - before;
    // Nothing of the frame was allocated: an RGB frame of 20000 x 20000 is 1.2 GB.
    EXPECT_LT(grown, 32u << 20) << grown / (1 << 20) << " MB more at the peak";
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().message(), std::string("the image is ") + c.size +
                                           " pixels, more than the 100 megapixels OCR reads");
  }
  // At the budget and within it, however narrow.
  const Result<cv::Mat> narrow = decode_image(png_bomb(1, 100'000));
  ASSERT_TRUE(narrow.ok()) << narrow.error().message();
  EXPECT_EQ(narrow->size(), cv::Size(1, 100'000));
  EXPECT_TRUE(decode_image(png_bomb(10'000, 10'000)).ok());
}

// Files cut short or spoilt anywhere fail with a message or decode what is there (a JPEG
// cut short comes out grey where its data ends), never crash.
TEST(OcrImage, BrokenFilesFailWithAMessage) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    for (size_t cut : {size_t{1}, size_t{8}, size_t{20}, kind.bytes.size() / 3,
                       kind.bytes.size() / 2, kind.bytes.size() - 1}) {
      const std::string part = kind.bytes.substr(0, cut);
      const Result<cv::Mat> image = decode_image(part);
      if (!image.ok()) {
        EXPECT_FALSE(image.error().message().empty()) << cut;
      }
      std::string spoilt = kind.bytes;
      for (size_t i = cut; i < spoilt.size(); i += 7)
        spoilt[i] = static_cast<char>(spoilt[i] ^ 0xA5);
      const Result<cv::Mat> damaged = decode_image(spoilt);
      if (!damaged.ok()) {
        EXPECT_FALSE(damaged.error().message().empty()) << cut;
      }
    }
  }
  struct Case {
    std::string bytes;
    const char* want;
  };
  const Case cases[] = {
      {"", "the image file is empty"},
      {"GIF89a but not really",
       "the bytes are not an image in a known format (PNG, JPEG, WebP, TIFF, BMP)"},
      {"RIFF", "the bytes are not an image in a known format (PNG, JPEG, WebP, TIFF, BMP)"},
      {"RIFFWEB", "the bytes are not an image in a known format (PNG, JPEG, WebP, TIFF, BMP)"},
      {bmp_file(bmp_header(4, 4)), "the BMP file ends before its last row of pixels"},
      {bmp_file(bmp_header(4, 4, 24, 4)),
       "the BMP file uses 24 bits a pixel with compression 4, which this reader does not decode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const Result<cv::Mat> image = decode_image(c.bytes);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().message(), c.want);
  }
}

// A file that repeats its last scan thousands of times is refused past the scan limit, in
// a few seconds rather than the minutes libjpeg would spend on every repeat; a file within
// the limit still decodes, warnings and all.
TEST(OcrImage, AJpegOfThousandsOfScansIsRefusedAtTheScanLimit) {
  const std::string plain = progressive_jpeg(2000, 2000, 1);
  const auto started = std::chrono::steady_clock::now();
  const Result<cv::Mat> hostile = decode_image(with_repeated_last_scan(plain, 20'000));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error().message(), "the JPEG file has more than " +
                                           std::to_string(kMaxJpegScans) +
                                           " scans, the most OCR reads");
  EXPECT_LT(took, std::chrono::seconds(20));

  const Result<cv::Mat> within = decode_image(with_repeated_last_scan(plain, 50));
  ASSERT_TRUE(within.ok()) << within.error().message();
  const Result<cv::Mat> original = decode_image(plain);
  ASSERT_TRUE(original.ok()) << original.error().message();
  EXPECT_EQ(cv::norm(*within, *original, cv::NORM_INF), 0.0);
}

// The stop check reaches into a decode: asked while libjpeg works through the scans, a true
// answer ends the decode with its own message. The stop is given only once the decode is
// seen asking, so it lands in the middle of the work.
TEST(OcrImage, AStopReachesIntoAJpegDecode) {
  const std::string hostile =
      with_repeated_last_scan(progressive_jpeg(2000, 2000, 3), kMaxJpegScans - 20);
  std::atomic<int> asked{0};
  std::atomic<bool> stop{false};
  const std::function<bool()> check = [&] {
    asked.fetch_add(1);
    return stop.load();
  };
  std::future<Result<cv::Mat>> decoding =
      std::async(std::launch::async, [&] { return decode_image(hostile, check); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (asked.load() < 1000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_GE(asked.load(), 1000) << "the decode never asked the stop check";
  const auto stopped_at = std::chrono::steady_clock::now();
  stop = true;
  const Result<cv::Mat> image = decoding.get();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(10));
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().message(), "the decode was stopped");
}

// What a decoder holds beside the image is bounded: a progressive JPEG keeps every
// coefficient of every component and libwebp every pixel of a lossless file, so one that
// needs more than kMaxDecoderBytes is refused from its header. A compressed TIFF in one strip
// of all its rows is read a row at a time, and holds no more (tiff_layout_test.cc).
TEST(OcrImage, DecodersThatWouldNeedTooMuchMemoryAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  };
  // Compressed, so that libtiff cannot cut its one strip into rows as it does a plain one.
  TiffPage cmyk = tiff_page(10'000, 10'000, 5, 4);
  cmyk.compression = 8;
  cmyk.pixels = std::string(4, '\0');
  const Result<cv::Mat> one_strip = decode_image(tiff_file({cmyk}));
  ASSERT_FALSE(one_strip.ok());  // its data ends at once
  EXPECT_EQ(one_strip.error().message().find("MB to decode"), std::string::npos)
      << one_strip.error().message();
  const std::string lossless = encode(test_card(16, 16), ".webp", {cv::IMWRITE_WEBP_QUALITY, 101});
  const Case cases[] = {
      {"progressive CMYK", jpeg_with_size(progressive_jpeg(64, 64, 4), 10'000, 10'000),
       "the progressive JPEG file needs 800 MB to decode, more than the 100 MB OCR gives a "
       "decoder"},
      {"progressive YCbCr", jpeg_with_size(progressive_jpeg(64, 64, 3), 10'000, 10'000),
       "the progressive JPEG file needs 300 MB to decode, more than the 100 MB OCR gives a "
       "decoder"},
      {"progressive grey", jpeg_with_size(progressive_jpeg(64, 64, 1), 10'000, 10'000),
       "the progressive JPEG file needs 200 MB to decode, more than the 100 MB OCR gives a "
       "decoder"},
      {"lossless WebP", webp_with_size(lossless, 10'000, 10'000),
       "the lossless WebP file needs 400 MB to decode, more than the 100 MB OCR gives a "
       "decoder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<cv::Mat> image = decode_image(c.bytes);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().message(), c.want);
  }
  // A grey one of 7000 x 7000 fits: 98 MB of coefficients, its data ending early.
  const Result<cv::Mat> grey =
      decode_image(jpeg_with_size(progressive_jpeg(64, 64, 1), 7'000, 7'000));
  ASSERT_TRUE(grey.ok()) << grey.error().message();
  EXPECT_EQ(grey->size(), cv::Size(7'000, 7'000));
  // A lossless WebP of 5000 x 5000 fits (100 MB); this one's data ends early.
  const Result<cv::Mat> webp = decode_image(webp_with_size(lossless, 5'000, 5'000));
  if (!webp.ok()) {
    EXPECT_EQ(webp.error().message().find("MB to decode"), std::string::npos);
  }
}

// A TIFF of several bands of strips comes out whole, each band at its place.
TEST(OcrImage, ATiffOfManyStripsIsReadBandByBand) {
  const cv::Mat card = test_card(2'003, 1'501);
  const Result<cv::Mat> image = decode_image(encode(card, ".tiff"));
  ASSERT_TRUE(image.ok()) << image.error().message();
  cv::Mat rgb;
  cv::cvtColor(card, rgb, cv::COLOR_BGR2RGB);
  EXPECT_EQ(cv::norm(*image, rgb, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace tess::parsing::ocr
