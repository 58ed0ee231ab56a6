// Image files built byte by byte for the decoder tests: the kinds and headers OpenCV's
// encoder cannot write (CMYK, orientations, multi-page and 16-bit TIFF, every BMP variant,
// EXIF blocks), and decompression bombs whose header declares far more pixels than the
// file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tess::parsing::ocr::testing {

// One page of an uncompressed, little-endian TIFF file with one strip.
struct TiffPage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t photometric = 2;  // 0 white is zero, 1 black is zero, 2 RGB, 3 palette, 5 CMYK
  uint16_t samples = 3;
  uint16_t bits = 8;
  uint16_t orientation = 1;
  uint16_t compression = 1;  // as declared; the pixels are stored as given
  bool alpha = false;        // the last sample is unassociated alpha
  std::string pixels;        // rows top first, samples interleaved (16-bit: little-endian)
  // When given, the strips as stored, each of rows_per_strip rows (the last may have fewer),
  // in place of `pixels`; strips with the same bytes are stored once.
  std::vector<std::string> strips;
  uint32_t rows_per_strip = 0;
  std::vector<uint16_t> colormap;  // photometric 3: 3 x 2^bits values, red then green then blue
};
TiffPage tiff_page(uint32_t width, uint32_t height, uint16_t photometric = 2, uint16_t samples = 3,
                   uint16_t bits = 8, uint16_t orientation = 1);
std::string tiff_file(const std::vector<TiffPage>& pages);

// The bytes as zlib compresses them, as a TIFF of compression 8 (deflate) stores a strip.
std::string deflated(const std::string& bytes);

struct BmpFile {
  uint32_t header_size = 40;  // 12, 40, 108 or 124
  int32_t width = 0;
  int32_t height = 0;  // negative: rows top first
  uint16_t bits = 24;
  uint32_t compression = 0;       // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
  std::vector<uint32_t> masks;    // red, green, blue (bit fields)
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  std::string pixels;             // as stored: padded rows bottom first, or the runs
};
BmpFile bmp_header(int32_t width, int32_t height, uint16_t bits = 24, uint32_t compression = 0,
                   uint32_t header_size = 40);
std::string bmp_file(const BmpFile& bmp);

// The JPEG with an EXIF block holding only the orientation tag, in big-endian order.
std::string with_exif_orientation(const std::string& jpeg, uint16_t orientation);

// A baseline JPEG of CMYK samples (four per pixel, as Adobe stores them: 255 is no ink).
std::string cmyk_jpeg(uint32_t width, uint32_t height, const std::string& cmyk);

// A progressive JPEG of `width` x `height` pixels of a few grey levels, written with
// libjpeg's own progression: 1 component (grey), 3 (YCbCr) or 4 (CMYK).
std::string progressive_jpeg(uint32_t width, uint32_t height, int components);

// The JPEG with its last scan written `times` times more before its end, as a hostile file
// does to keep a decoder busy: libjpeg only warns about each repeat.
std::string with_repeated_last_scan(const std::string& jpeg, int times);

// A grey PNG of `width` x `height` zero pixels: a few hundred kilobytes for 20000 x 20000.
std::string png_bomb(uint32_t width, uint32_t height);

// The file with the 16-bit big-endian width and height of its first SOF marker replaced.
std::string jpeg_with_size(std::string jpeg, uint16_t width, uint16_t height);

// A lossless WebP file (VP8L) with its 14-bit width and height replaced.
std::string webp_with_size(std::string webp, uint32_t width, uint32_t height);

}  // namespace tess::parsing::ocr::testing
