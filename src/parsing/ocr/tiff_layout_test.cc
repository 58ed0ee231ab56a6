// TIFF files in the layouts scanners and image tools write, made here with libtiff itself: a
// bilevel A4 page at 600 dpi in one CCITT G4 strip, an RGB image in one deflated strip and a
// 5000 x 5000 image in tiles, narrow ones of nearly the whole height among them. Each decodes
// to its pixels with the decoder holding no more than its bound beside the image; a tile
// larger than that bound is refused from the header.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "parsing/ocr/image.h"
#include "parsing/testing/sample_files.h"

namespace tess::parsing::ocr {
namespace {

using tess::testing::read_file;
using tess::testing::TempDir;

// The resident memory now, and the peak since the last reset_peak_memory, in bytes.
uint64_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(std::strlen(field))) * 1024;
  }
  return 0;
}

bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

struct Layout {
  const char* name;
  uint32_t width, height;
  uint16_t samples, bits, photometric, compression;
  uint32_t tile_width = 0, tile_length = 0;  // 0: one strip of every row
};

// The sample of channel `c` at (x, y): a bilevel page of blocks of "text", or colour ramps.
uint8_t sample(const Layout& layout, uint32_t x, uint32_t y, uint16_t c) {
  if (layout.bits == 1) return (x / 40 + y / 60) % 7 == 0 && y % 60 < 40 ? 1 : 0;
  return static_cast<uint8_t>(c == 0 ? x : c == 1 ? y : x + 3 * y);
}

// The rows [top, top + rows) of columns [left, left + columns), packed as the file stores them.
std::vector<uint8_t> block(const Layout& layout, uint32_t left, uint32_t top, uint32_t columns,
                           uint32_t rows) {
  const size_t row_bytes =
      layout.bits == 1 ? (columns + 7) / 8 : static_cast<size_t>(columns) * layout.samples;
  std::vector<uint8_t> out(row_bytes * rows, 0);
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t i = 0; i < columns; ++i) {
      const uint32_t x = left + i, y = top + r;
      if (x >= layout.width || y >= layout.height) continue;
      uint8_t* row = out.data() + r * row_bytes;
      if (layout.bits == 1) {
        if (sample(layout, x, y, 0)) row[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
      } else {
        for (uint16_t c = 0; c < layout.samples; ++c)
          row[i * layout.samples + c] = sample(layout, x, y, c);
      }
    }
  }
  return out;
}

std::string write_tiff(const TempDir& dir, const Layout& layout) {
  const std::string path = (dir / (std::string(layout.name) + ".tiff")).string();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return {};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  if (layout.compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1);
  bool written = true;
  if (layout.tile_width > 0) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tile_width);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tile_length);
    for (uint32_t top = 0; top < layout.height; top += layout.tile_length) {
      for (uint32_t left = 0; left < layout.width; left += layout.tile_width) {
        std::vector<uint8_t> tile = block(layout, left, top, layout.tile_width, layout.tile_length);
        written = written && TIFFWriteTile(tiff, tile.data(), left, top, 0, 0) >= 0;
      }
    }
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.height);
    for (uint32_t y = 0; y < layout.height && written; ++y) {
      std::vector<uint8_t> row = block(layout, 0, y, layout.width, 1);
      written = TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
    }
  }
  TIFFClose(tiff);
  return written ? read_file(path) : std::string();
}

TEST(OcrTiff, ScannersLayoutsDecodeWithinTheDecoderBound) {
  const Layout layouts[] = {
      {"G4 A4 page at 600 dpi, one strip", 4960, 7016, 1, 1, PHOTOMETRIC_MINISWHITE,
       COMPRESSION_CCITTFAX4},
      {"deflated RGB, one strip", 4100, 3100, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE},
      {"RGB in tiles of 512", 5000, 5000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 512,
       512},
      {"RGB in tiles of 4992 rows", 5000, 5000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE,
       256, 4992},
  };
  TempDir dir;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string bytes = write_tiff(dir, layout);
    ASSERT_FALSE(bytes.empty()) << "libtiff could not write the file";
    ASSERT_TRUE(reset_peak_memory());
    const uint64_t before = status_bytes("VmRSS:");
    Result<cv::Mat> image = decode_image(bytes);
    const uint64_t peak = status_bytes("VmHWM:");
    ASSERT_TRUE(image.ok()) << image.error().message();
    ASSERT_EQ(image->size(),
              cv::Size(static_cast<int>(layout.width), static_cast<int>(layout.height)));
    // Beside the image, the decoder holds its bound at most.
    const uint64_t pixels = uint64_t{layout.width} * layout.height * 3;
    EXPECT_LT(peak - before, pixels + kMaxDecoderBytes)
        << "peak " << ((peak - before) >> 20) << " MiB for an image of " << (pixels >> 20)
        << " MiB";
    std::printf(
        "[ TIFF     ] %s: %llu MiB beside an image of %llu MiB\n", layout.name,
        static_cast<unsigned long long>((peak - before - std::min(peak - before, pixels)) >> 20),
        static_cast<unsigned long long>(pixels >> 20));
    int wrong = 0;
    for (uint32_t y = 0; y < layout.height; y += 97) {
      for (uint32_t x = 0; x < layout.width; ++x) {
        const cv::Vec3b got = image->at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x));
        for (uint16_t c = 0; c < 3; ++c) {
          const uint8_t want =
              layout.bits == 1 ? (sample(layout, x, y, 0) ? 0 : 255) : sample(layout, x, y, c);
          wrong += got[c] != want;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// One tile of a CMYK image of 10000 x 10000 pixels needs 400 MB decoded, beside its compressed
// bytes: refused before any of it is read.
TEST(OcrTiff, ATileLargerThanTheDecoderBoundIsRefused) {
  TempDir dir;
  const std::string path = (dir / "tile.tiff").string();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 10'000);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 10'000);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 10'000);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, 10'000);
  char data[4] = {};
  ASSERT_GE(TIFFWriteRawTile(tiff, 0, data, sizeof data), 0);
  TIFFClose(tiff);
  const Result<cv::Mat> image = decode_image(read_file(path));
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().message(),
            "the TIFF file is stored in blocks of 10000 rows, which need 401 MB to decode, more "
            "than the 100 MB OCR gives a decoder");
}

}  // namespace
}  // namespace tess::parsing::ocr
