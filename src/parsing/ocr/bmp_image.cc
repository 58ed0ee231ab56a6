// BMP by a reader of our own: the Windows headers (core, 40-byte and the V4 and V5 ones),
// 1, 4 and 8 bits through a palette, 16 bits as 5-5-5 or 5-6-5, 24 and 32 bits, and the
// 8- and 4-bit run-length encodings. Every read is checked against the end of the bytes:
// a file that ends before its pixels do, or a run that leaves its row, is refused.
#include <algorithm>
#include <array>
#include <string>

#include "parsing/ocr/image_formats.h"

namespace tess::parsing::ocr::internal {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  bool has(uint64_t at, uint64_t count) const {
    return at <= bytes_.size() && bytes_.size() - at >= count;
  }
  uint8_t u8(uint64_t at) const { return static_cast<uint8_t>(bytes_[at]); }
  uint32_t u16(uint64_t at) const { return u8(at) | static_cast<uint32_t>(u8(at + 1)) << 8; }
  uint32_t u32(uint64_t at) const { return u16(at) | u16(at + 2) << 16; }
  const uint8_t* at(uint64_t offset) const {
    return reinterpret_cast<const uint8_t*>(bytes_.data()) + offset;
  }
  uint64_t size() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

struct Header {
  uint64_t pixels = 0;  // offset of the pixel data
  int64_t width = 0;
  int64_t height = 0;  // negative: rows stored top first
  uint32_t bits = 0;
  uint32_t compression = kRgb;
  bool rgb565 = false;  // 16 bits: 5-6-5 instead of 5-5-5
  std::array<Rgb, 256> palette{};
};

Error bad(std::string_view what) { return Error::text("the BMP file " + std::string(what)); }

Result<Header> read_header(const Bytes& in) {
  if (!in.has(0, 18)) return bad("ends inside its header");
  Header h;
  h.pixels = in.u32(10);
  const uint32_t size = in.u32(14);
  if (!in.has(14, size)) return bad("ends inside its header");
  uint64_t palette_at = 14 + static_cast<uint64_t>(size);
  uint32_t palette_entry = 4;
  uint32_t colours = 0;
  if (size == 12) {  // the OS/2 core header
    h.width = in.u16(18);
    h.height = in.u16(20);
    h.bits = in.u16(24);
    palette_entry = 3;
  } else if (size >= 40 && size <= 124) {
    h.width = static_cast<int32_t>(in.u32(18));
    h.height = static_cast<int32_t>(in.u32(22));
    h.bits = in.u16(28);
    h.compression = in.u32(30);
    colours = in.u32(46);
    if (h.compression == kBitFields) {
      // The masks follow a 40-byte header and are part of the longer ones.
      const uint64_t masks = 54;
      if (size == 40) palette_at += 12;
      if (!in.has(masks, 12)) return bad("ends inside its colour masks");
      const uint32_t red = in.u32(masks), green = in.u32(masks + 4), blue = in.u32(masks + 8);
      if (h.bits == 16) {
        if (blue == 0x1F && green == 0x7E0 && red == 0xF800) {
          h.rgb565 = true;
        } else if (!(blue == 0x1F && green == 0x3E0 && red == 0x7C00)) {
          return bad("has 16-bit colour masks other than 5-5-5 and 5-6-5");
        }
      }
    }
  } else {
    return bad("has a header of " + std::to_string(size) + " bytes, which no version has");
  }
  const bool valid = (h.compression == kRgb && (h.bits == 1 || h.bits == 4 || h.bits == 8 ||
                                                h.bits == 16 || h.bits == 24 || h.bits == 32)) ||
                     (h.compression == kRle8 && h.bits == 8) ||
                     (h.compression == kRle4 && h.bits == 4) ||
                     (h.compression == kBitFields && (h.bits == 16 || h.bits == 32));
  if (!valid) {
    return bad("uses " + std::to_string(h.bits) + " bits a pixel with compression " +
               std::to_string(h.compression) + ", which this reader does not decode");
  }
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) {
    return bad("declares a size of " + std::to_string(h.width) + " x " + std::to_string(h.height));
  }
  if (h.height < 0 && h.compression != kRgb && h.compression != kBitFields) {
    return bad("stores compressed rows top first, which the format does not allow");
  }
  if (h.bits <= 8) {
    const uint32_t entries = colours == 0 || colours > 256 ? 1u << h.bits : colours;
    if (!in.has(palette_at, static_cast<uint64_t>(entries) * palette_entry)) {
      return bad("ends inside its palette");
    }
    for (uint32_t i = 0; i < entries && i < 256; ++i) {
      const uint64_t e = palette_at + static_cast<uint64_t>(i) * palette_entry;
      h.palette[i] = Rgb{in.u8(e + 2), in.u8(e + 1), in.u8(e)};
    }
  }
  return h;
}

void put(cv::Mat& rgb, int row, int x, Rgb c) {
  uint8_t* p = rgb.ptr<uint8_t>(row) + 3 * static_cast<size_t>(x);
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

Status read_rows(const Bytes& in, const Header& h, cv::Mat& rgb) {
  const int width = rgb.cols;
  const int height = rgb.rows;
  const uint64_t stride = (static_cast<uint64_t>(width) * h.bits + 31) / 32 * 4;
  if (!in.has(h.pixels, stride * static_cast<uint64_t>(height))) {
    return bad("ends before its last row of pixels");
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = in.at(h.pixels + stride * static_cast<uint64_t>(y));
    const int row = h.height > 0 ? height - 1 - y : y;
    for (int x = 0; x < width; ++x) {
      switch (h.bits) {
        case 1:
          put(rgb, row, x, h.palette[(src[x >> 3] >> (7 - (x & 7))) & 1]);
          break;
        case 4:
          put(rgb, row, x, h.palette[(src[x >> 1] >> (x & 1 ? 0 : 4)) & 0xF]);
          break;
        case 8:
          put(rgb, row, x, h.palette[src[x]]);
          break;
        case 16: {
          // The low bits of each field are dropped, not filled in.
          const uint32_t v = src[2 * x] | static_cast<uint32_t>(src[2 * x + 1]) << 8;
          const Rgb c =
              h.rgb565 ? Rgb{static_cast<uint8_t>((v >> 8) & ~7u),
                             static_cast<uint8_t>((v >> 3) & ~3u), static_cast<uint8_t>(v << 3)}
                       : Rgb{static_cast<uint8_t>((v >> 7) & ~7u),
                             static_cast<uint8_t>((v >> 2) & ~7u), static_cast<uint8_t>(v << 3)};
          put(rgb, row, x, c);
          break;
        }
        default: {  // 24 and 32 bits: blue, green, red (and alpha, dropped)
          const uint8_t* p = src + static_cast<size_t>(x) * (h.bits / 8);
          put(rgb, row, x, Rgb{p[2], p[1], p[0]});
        }
      }
    }
  }
  return ok_status();
}

// The run-length encodings: pairs of (count, index), or a zero count and an escape: end of
// row, end of image, a jump, or a run of literal indices. Pixels no run reaches keep the
// first palette colour.
Status read_runs(const Bytes& in, const Header& h, cv::Mat& rgb) {
  const auto width = static_cast<uint64_t>(rgb.cols);
  const auto height = static_cast<uint64_t>(rgb.rows);
  const bool four = h.compression == kRle4;
  rgb.setTo(cv::Scalar(h.palette[0].r, h.palette[0].g, h.palette[0].b));
  const auto put_at = [&](uint64_t x, uint64_t y, uint32_t index) {
    put(rgb, static_cast<int>(height - 1 - y), static_cast<int>(x), h.palette[index]);
  };
  uint64_t at = h.pixels;
  uint64_t x = 0;
  uint64_t y = 0;  // counted from the bottom row
  const auto truncated = [] { return bad("ends inside its run-length data"); };
  while (y < height) {
    if (!in.has(at, 2)) return truncated();
    const uint32_t count = in.u8(at);
    const uint32_t value = in.u8(at + 1);
    at += 2;
    if (count > 0) {
      if (x + count > width) return bad("has a run that leaves its row");
      for (uint32_t i = 0; i < count; ++i) {
        put_at(x++, y, four ? (i & 1 ? value & 0xF : value >> 4) : value);
      }
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (!in.has(at, 2)) return truncated();
      x += in.u8(at);
      y += in.u8(at + 1);
      at += 2;
      if (x > width) return bad("jumps past the end of a row");
    } else {
      const uint64_t bytes = four ? (value + 1) / 2 : value;
      if (!in.has(at, bytes)) return truncated();
      if (x + value > width) return bad("has a run that leaves its row");
      for (uint32_t i = 0; i < value; ++i) {
        const uint32_t byte = in.u8(at + (four ? i / 2 : i));
        put_at(x++, y, four ? (i & 1 ? byte & 0xF : byte >> 4) : byte);
      }
      at += (bytes + 1) & ~uint64_t{1};  // literal runs end on a 16-bit boundary
    }
  }
  return ok_status();
}

}  // namespace

Result<cv::Mat> decode_bmp(std::string_view bytes) {
  const Bytes in(bytes);
  TESS_ASSIGN_OR_RETURN(const Header h, read_header(in));
  const int64_t height = h.height < 0 ? -h.height : h.height;
  TESS_TRY(check_pixel_budget(static_cast<uint64_t>(h.width), static_cast<uint64_t>(height),
                              bytes.size()));
  cv::Mat rgb(static_cast<int>(height), static_cast<int>(h.width), CV_8UC3);
  if (h.compression == kRle8 || h.compression == kRle4) {
    TESS_TRY(read_runs(in, h, rgb));
  } else {
    TESS_TRY(read_rows(in, h, rgb));
  }
  return rgb;
}

}  // namespace tess::parsing::ocr::internal
