/*
 * Walks the bytes that app_icon_png returns as a PNG: signature, header fields, then chunk after
 * chunk to the exact end of the data.
 */
#include "app/startup/app_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tess::app {
namespace {

uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(AppIcon, IsA256SquarePngWithAlpha) {
  const std::span<const uint8_t> png = app_icon_png();
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 33 bytes are the 8-byte signature plus the whole 25-byte IHDR chunk, so the fixed offsets read
  // below stay inside the span.
  ASSERT_GT(png.size(), 33u);
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(be32(png, 16), 256u);
  EXPECT_EQ(be32(png, 20), 256u);
  EXPECT_EQ(png[24], 8);  // bits per sample
  EXPECT_EQ(png[25], 6);  // RGBA

  // The chunks follow one another up to IEND, whose fixed CRC shows the checksum is right.
  std::vector<std::string> types;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t length = be32(png, at);
    types.emplace_back(png.begin() + static_cast<long>(at) + 4,
                       png.begin() + static_cast<long>(at) + 8);
    // A chunk has 12 bytes of length, type and CRC besides its data: an IHDR with 13 data bytes
    // moves `at` from 8 to 33.
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(be32(png, png.size() - 4), 0xAE426082u);
}

}  // namespace
}  // namespace tess::app
