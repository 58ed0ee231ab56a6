/*
 * Reads an orientation value out of a TIFF structure and turns pixels upright by it in one of two
 * ways. A decoder with a finished image hands it to apply_exif_orientation; one that writes row by
 * row allocates with upright_image and asks place_row where each stored row goes. Both switches
 * must describe the same turn for every value, so a change to one needs the matching change in the
 * other.
 */
#include <opencv2/core.hpp>

#include "parsing/ocr/image_formats.h"

namespace tess::parsing::ocr::internal {
namespace {

// Reads the TIFF structure inside an EXIF block in its own byte order; every read is
// checked against the block's end.
class TiffView {
 public:
  explicit TiffView(std::string_view bytes) : bytes_(bytes) {}
  bool big_endian = false;
  bool u16(size_t at, uint32_t& out) const {
    // The first test keeps the subtraction from wrapping when `at` lies past the end; `at + 2 >
    // size` could wrap instead.
    if (at > bytes_.size() || bytes_.size() - at < 2) return false;
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes_[i])); };
    out = big_endian ? (b(at) << 8 | b(at + 1)) : (b(at + 1) << 8 | b(at));
    return true;
  }
  bool u32(size_t at, uint32_t& out) const {
    uint32_t hi = 0, lo = 0;
    // The half stored first is the high one in big-endian data and the low one otherwise:
    // little-endian 08 00 00 00 gives lo = 8, hi = 0, so 8.
    if (!u16(at, big_endian ? hi : lo) || !u16(at + 2, big_endian ? lo : hi)) return false;
    out = hi << 16 | lo;
    return true;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

int exif_orientation(std::string_view tiff) {
  using namespace std::string_view_literals;
  TiffView view(tiff);
  if (tiff.substr(0, 4) == "MM\0*"sv) {
    view.big_endian = true;
  } else if (tiff.substr(0, 4) != "II*\0"sv) {
    return 1;
  }
  uint32_t ifd = 0, entries = 0;
  if (!view.u32(4, ifd) || !view.u16(ifd, entries)) return 1;
  for (uint32_t i = 0; i < entries; ++i) {
    // Entries of 12 bytes follow a 2-byte count: with ifd = 8, entry 1 starts at 8 + 2 + 12 = 22.
    // The sum is made in size_t because a file may declare an offset near 2^32.
    const size_t entry = static_cast<size_t>(ifd) + 2 + 12 * static_cast<size_t>(i);
    uint32_t tag = 0, type = 0, count = 0, value = 0;
    if (!view.u16(entry, tag) || !view.u16(entry + 2, type) || !view.u32(entry + 4, count) ||
        !view.u16(entry + 8, value)) {
      return 1;
    }
    if (tag != 0x0112) continue;
    // A SHORT, stored in the entry itself.
    if (type != 3 || count != 1 || value < 1 || value > 8) return 1;
    return static_cast<int>(value);
  }
  return 1;
}

void apply_exif_orientation(cv::Mat& image, int orientation) {
  switch (orientation) {
    case 2:  // mirrored
      cv::flip(image, image, 1);
      break;
    case 3:  // upside down
      cv::flip(image, image, -1);
      break;
    case 4:  // mirrored upside down
      cv::flip(image, image, 0);
      break;
    case 5:  // mirrored, turned a quarter anticlockwise
      cv::transpose(image, image);
      break;
    case 6:  // turned a quarter anticlockwise: turn it clockwise
      cv::transpose(image, image);
      cv::flip(image, image, 1);
      break;
    case 7:
      // Stored pixel (row y, column x) moves to (height-1-y, width-1-x), then the transpose puts
      // it at (width-1-x, height-1-y), as place_row does.
      cv::flip(image, image, -1);
      cv::transpose(image, image);
      break;
    case 8:  // turned a quarter clockwise: turn it anticlockwise
      cv::transpose(image, image);
      cv::flip(image, image, 0);
      break;
    default:
      break;
  }
}

cv::Mat upright_image(int width, int height, int orientation) {
  // The sizes are the stored ones: 40 x 30 with orientation 6 gives 40 rows of 30 pixels.
  const bool turned = orientation >= 5 && orientation <= 8;
  return cv::Mat(turned ? width : height, turned ? height : width, CV_8UC3);
}

// The same turns as apply_exif_orientation, pixel by pixel.
RowPlacement place_row(cv::Mat& upright, int orientation, int y, int width, int height) {
  const auto at = [&](int row, int col) { return upright.ptr<uint8_t>(row) + 3 * col; };
  // Signed, so that 7 and 8 can walk up the image with -down.
  const ptrdiff_t down = static_cast<ptrdiff_t>(upright.step);
  switch (orientation) {
    case 2:
      return {at(y, width - 1), -3};
    case 3:
      return {at(height - 1 - y, width - 1), -3};
    case 4:
      return {at(height - 1 - y, 0), 3};
    case 5:
      return {at(0, y), down};
    case 6:
      return {at(0, height - 1 - y), down};
    case 7:
      return {at(width - 1, height - 1 - y), -down};
    case 8:
      return {at(width - 1, y), -down};
    default:
      return {at(y, 0), 3};
  }
}

}  // namespace tess::parsing::ocr::internal
