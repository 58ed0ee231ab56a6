/*
 * Draws a square RGBA image in memory and wraps it as a PNG without any image or compression
 * library. Pixel rows go through a zlib wrapper into one chunk, and the chunk writer adds the
 * length and checksum that PNG requires. The finished bytes sit in a function-local static, so
 * later calls only hand out a view of them.
 */
#include "app/startup/app_icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

namespace tess::app {
namespace {

constexpr int kSize = 256;

uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  // Inverting on entry undoes the inversion on exit, so passing an earlier result as crc continues
  // that checksum.
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t adler32(const std::vector<uint8_t>& data) {
  uint32_t a = 1, b = 0;
  for (const uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Most significant byte first, as PNG and the zlib trailer need: 256 becomes 0, 0, 1, 0.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  // Taken after the length is written, because the CRC covers the type and data but not the
  // length.
  const size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}

// Scanlines with filter byte 0: a tile with rounded corners in a blue gradient, crossed by
// three light threads each way.
std::vector<uint8_t> pixels() {
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(kSize) * (kSize * 4 + 1));
  constexpr double kRadius = 48, kInset = 8;
  for (int y = 0; y < kSize; ++y) {
    raw.push_back(0);
    for (int x = 0; x < kSize; ++x) {
      // The nearest point of the inner square 56..200; distance from it beyond kRadius is outside
      // the tile, which rounds the corners.
      const double cx = std::clamp<double>(x + 0.5, kInset + kRadius, kSize - kInset - kRadius);
      const double cy = std::clamp<double>(y + 0.5, kInset + kRadius, kSize - kInset - kRadius);
      const double outside = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - kRadius;
      // Coverage fades over one pixel around the edge: outside = 0 gives 0.5, -0.5 or less is
      // opaque.
      const double alpha = std::clamp(0.5 - outside, 0.0, 1.0);
      // Bands start at 56, 112 and 168, each 16 wide; the >= 56 tests also reject negative
      // remainders.
      const bool thread = (x >= 56 && x < 200 && (y - 56) % 56 < 16 && y >= 56 && y < 216) ||
                          (y >= 56 && y < 200 && (x - 56) % 56 < 16 && x >= 56 && x < 216);
      const uint8_t shade = static_cast<uint8_t>(150 + y * 60 / kSize);
      raw.push_back(thread ? 236 : 30);
      raw.push_back(thread ? 244 : static_cast<uint8_t>(shade - 60));
      raw.push_back(thread ? 255 : shade);
      raw.push_back(static_cast<uint8_t>(std::lround(alpha * 255)));
    }
  }
  return raw;
}

// A zlib stream of stored (uncompressed) blocks: no compressor is needed, and the icon is
// built once per process.
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out = {0x78, 0x01};
  // A stored block's length has 16 bits, so the 262400 raw bytes take four full blocks and a last
  // one of 260.
  constexpr size_t kBlock = 65535;
  for (size_t pos = 0; pos < raw.size(); pos += kBlock) {
    const size_t n = std::min(kBlock, raw.size() - pos);
    // 1 marks the final block; the length and its complement follow, low byte first.
    out.push_back(pos + n == raw.size() ? 1 : 0);
    out.push_back(static_cast<uint8_t>(n & 0xFF));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(~n & 0xFF));
    out.push_back(static_cast<uint8_t>((~n >> 8) & 0xFF));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
               raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
  }
  put32(out, adler32(raw));
  return out;
}

std::vector<uint8_t> build_png() {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  put32(header, kSize);
  put32(header, kSize);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", zlib_stored(pixels()));
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace

std::span<const uint8_t> app_icon_png() {
  static const std::vector<uint8_t> png = build_png();
  return png;
}

}  // namespace tess::app
