/*
 * Writes small image files into strings, field by field, and alters the headers of existing ones.
 * The TIFF, BMP and EXIF writers append through the little- and big-endian helpers, and TIFF
 * offsets are patched in once their targets have been placed. The JPEG makers share encode_jpeg,
 * which pulls its rows from a callback, while png_bomb streams one repeated row through zlib. The
 * functions that change a declared size leave the compressed data alone, so header and content
 * then disagree. Input that lacks the expected marker raises std::runtime_error.
 */
#include "parsing/ocr/testing/image_files.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace tess::parsing::ocr::testing {
namespace {

void le16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void le32(std::string& out, uint32_t v) {
  // The low half goes first, so 0x01020304 is stored as 04 03 02 01; be32 writes the halves the
  // other way round.
  le16(out, v & 0xFFFF);
  le16(out, v >> 16);
}
void be16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}
void be32(std::string& out, uint32_t v) {
  be16(out, v >> 16);
  be16(out, v & 0xFFFF);
}
// Overwrites four bytes already in the string, so `at + 4` must not pass its end.
void put_le32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One IFD entry before it is laid out. Values are held as 32 bits whatever the type, and `count`
// must equal their number, since the writer takes the size from `count` but the data from
// `values`.
struct Entry {
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG
  uint32_t count;
  std::vector<uint32_t> values;
};

}  // namespace

TiffPage tiff_page(uint32_t width, uint32_t height, uint16_t photometric, uint16_t samples,
                   uint16_t bits, uint16_t orientation) {
  TiffPage page;
  page.width = width;
  page.height = height;
  page.photometric = photometric;
  page.samples = samples;
  page.bits = bits;
  page.orientation = orientation;
  return page;
}

BmpFile bmp_header(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                   uint32_t header_size) {
  BmpFile bmp;
  bmp.header_size = header_size;
  bmp.width = width;
  bmp.height = height;
  bmp.bits = bits;
  bmp.compression = compression;
  return bmp;
}

std::string tiff_file(const std::vector<TiffPage>& pages) {
  std::string out = "II*";
  // Pushed separately because a literal would be cut at its zero byte.
  out.push_back('\0');
  le32(out, 0);  // the first IFD's offset, filled in below
  // Where the offset of the next IFD has to be written: first the header field at byte 4, later
  // the last field of the previous page's IFD.
  size_t link = 4;
  for (const TiffPage& page : pages) {
    // Pixel data, then the arrays the entries point at, then the IFD itself.
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
    if (page.strips.empty()) {
      offsets.push_back(static_cast<uint32_t>(out.size()));
      counts.push_back(static_cast<uint32_t>(page.pixels.size()));
      out += page.pixels;
    } else {
      for (size_t i = 0; i < page.strips.size(); ++i) {
        const std::string& strip = page.strips[i];
        // Only neighbouring strips are compared, so a run of equal strips shares one offset. The
        // count is still recorded for each, which lets a small file declare many rows.
        if (i > 0 && strip == page.strips[i - 1]) {
          offsets.push_back(offsets.back());
        } else {
          offsets.push_back(static_cast<uint32_t>(out.size()));
          out += strip;
        }
        counts.push_back(static_cast<uint32_t>(strip.size()));
      }
    }
    // TIFF wants offsets on even bytes. The arrays that follow hold 2- or 4-byte values, so they
    // keep the position even.
    if (out.size() % 2) out.push_back('\0');
    const auto strip_count = static_cast<uint32_t>(offsets.size());
    // TIFF requires ascending tags within an IFD. The optional 320 and 338 come after 284, so
    // appending them in that order keeps the rule.
    std::vector<Entry> entries = {
        {256, 4, 1, {page.width}},
        {257, 4, 1, {page.height}},
        {258, 3, page.samples, std::vector<uint32_t>(page.samples, page.bits)},
        {259, 3, 1, {page.compression}},
        {262, 3, 1, {page.photometric}},
        {273, 4, strip_count, offsets},
        {274, 3, 1, {page.orientation}},
        {277, 3, 1, {page.samples}},
        {278, 4, 1, {page.strips.empty() ? page.height : page.rows_per_strip}},
        {279, 4, strip_count, counts},
        {284, 3, 1, {1}},
    };
    if (!page.colormap.empty()) {
      entries.push_back({320, 3, static_cast<uint32_t>(page.colormap.size()),
                         std::vector<uint32_t>(page.colormap.begin(), page.colormap.end())});
    }
    if (page.alpha) entries.push_back({338, 3, 1, {2}});
    std::vector<uint32_t> value_fields;
    for (const Entry& e : entries) {
      // An entry has four bytes for its value. One or two SHORTs fit inside it; the three bit
      // depths of an RGB page take 6 bytes, so they go into the file and the entry holds their
      // offset.
      const size_t bytes = e.count * (e.type == 3 ? 2u : 4u);
      if (bytes <= 4) {
        // Short values fill the field from its first byte, with zeros after them. The bytes are
        // packed into a number that le32 later writes back in the same order.
        std::string field;
        for (uint32_t v : e.values) e.type == 3 ? le16(field, v) : le32(field, v);
        field.resize(4, '\0');
        value_fields.push_back(static_cast<uint8_t>(field[0]) |
                               static_cast<uint8_t>(field[1]) << 8 |
                               static_cast<uint8_t>(field[2]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(field[3])) << 24);
      } else {
        value_fields.push_back(static_cast<uint32_t>(out.size()));
        for (uint32_t v : e.values) e.type == 3 ? le16(out, v) : le32(out, v);
      }
    }
    if (out.size() % 2) out.push_back('\0');
    // The IFD starts here, so the waiting link can be filled in. For a single 2 x 1 RGB page the
    // pixels take bytes 8 to 13, the bit depths 14 to 19, and the IFD starts at 20.
    put_le32(out, link, static_cast<uint32_t>(out.size()));
    le16(out, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      le16(out, entries[i].tag);
      le16(out, entries[i].type);
      le32(out, entries[i].count);
      le32(out, value_fields[i]);
    }
    // Zero ends the chain of pages; if another page follows, it overwrites this field with its own
    // IFD offset.
    link = out.size();
    le32(out, 0);
  }
  return out;
}

std::string deflated(const std::string& bytes) {
  // compressBound gives the largest size the result can have. compress2 replaces `size` with the
  // real length, to which the string is then cut.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  out.resize(size);
  return out;
}

std::string bmp_file(const BmpFile& bmp) {
  std::string info;
  // The 12-byte header has 16-bit dimensions and no fields for compression or palette size.
  if (bmp.header_size == 12) {
    le32(info, 12);
    le16(info, static_cast<uint32_t>(bmp.width));
    le16(info, static_cast<uint32_t>(bmp.height));
    le16(info, 1);
    le16(info, bmp.bits);
  } else {
    le32(info, bmp.header_size);
    le32(info, static_cast<uint32_t>(bmp.width));
    // A negative height keeps its two's complement form: -2 is stored as FE FF FF FF.
    le32(info, static_cast<uint32_t>(bmp.height));
    le16(info, 1);
    le16(info, bmp.bits);
    le32(info, bmp.compression);
    le32(info, static_cast<uint32_t>(bmp.pixels.size()));
    le32(info, 2835);
    le32(info, 2835);
    le32(info, static_cast<uint32_t>(bmp.palette.size()));
    le32(info, 0);
    // The masks are part of the longer headers, and follow the 40-byte one.
    for (uint32_t m : bmp.masks) le32(info, m);
    // Zeros fill the rest of a longer header. After a 40-byte header the masks add to the length:
    // three of them give 52 bytes, and without this term they would be cut off.
    info.resize(bmp.header_size + (bmp.header_size == 40 ? 4 * bmp.masks.size() : 0), '\0');
  }
  std::string palette;
  for (uint32_t c : bmp.palette) {
    // Colours are stored blue, green, red, with a fourth zero byte except after the 12-byte
    // header.
    palette.push_back(static_cast<char>(c & 0xFF));
    palette.push_back(static_cast<char>((c >> 8) & 0xFF));
    palette.push_back(static_cast<char>((c >> 16) & 0xFF));
    if (bmp.header_size != 12) palette.push_back('\0');
  }
  // The file header takes 14 bytes, so pixels start at 54 after a plain 40-byte header, and at 794
  // after a 12-byte one with 256 colours (14 + 12 + 768).
  const auto offset = static_cast<uint32_t>(14 + info.size() + palette.size());
  std::string out = "BM";
  le32(out, offset + static_cast<uint32_t>(bmp.pixels.size()));
  le32(out, 0);
  le32(out, offset);
  return out + info + palette + bmp.pixels;
}

std::string with_exif_orientation(const std::string& jpeg, uint16_t orientation) {
  // The length is given because the literal contains zero bytes. Offsets inside the block count
  // from "MM", not from "Exif".
  std::string exif("Exif\0\0MM\0*", 10);
  be32(exif, 8);  // IFD0 right after the header
  be16(exif, 1);
  be16(exif, 0x0112);
  be16(exif, 3);
  be32(exif, 1);
  // A big-endian SHORT sits in the first two bytes of the 4-byte value field, and zeros fill the
  // others.
  be16(exif, orientation);
  be16(exif, 0);
  be32(exif, 0);
  std::string segment = "\xFF\xE1";
  // The segment length includes its own two bytes but not the marker: 32 bytes of EXIF give 34.
  be16(segment, static_cast<uint32_t>(exif.size() + 2));
  // The segment goes straight after the two-byte start marker, ahead of the other segments.
  return jpeg.substr(0, 2) + segment + exif + jpeg.substr(2);
}

namespace {

// A JPEG of `components` channels in `space`, its rows given by `row(y)`.
std::string encode_jpeg(uint32_t width, uint32_t height, int components, J_COLOR_SPACE space,
                        int quality, bool progressive,
                        const std::function<const char*(uint32_t)>& row) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer and may replace it as it grows. Destroying the compressor does
  // not free it, hence the std::free once the bytes are copied.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = space;
  // The defaults depend on the input colour space, so that is set first; quality and progression
  // come afterwards because this call would reset them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  for (uint32_t y = 0; y < height; ++y) {
    // libjpeg's row type is not const, though the samples are only read. The pointer has to stay
    // valid for this one call, so a callback may reuse its buffer.
    auto* pointer = reinterpret_cast<JSAMPROW>(const_cast<char*>(row(y)));
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

}  // namespace

std::string cmyk_jpeg(uint32_t width, uint32_t height, const std::string& cmyk) {
  // Row y starts 4 * width * y bytes in, so `cmyk` must hold 4 * width * height bytes.
  return encode_jpeg(width, height, 4, JCS_CMYK, 100, false,
                     [&](uint32_t y) { return cmyk.data() + 4 * width * y; });
}

std::string progressive_jpeg(uint32_t width, uint32_t height, int components) {
  const J_COLOR_SPACE space = components == 1   ? JCS_GRAYSCALE
                              : components == 3 ? JCS_RGB
                                                : JCS_CMYK;
  // One buffer serves every row. Rows 0 to 15 are filled with 0, the next bands of 16 with 64, 128
  // and 192, and then the pattern repeats.
  std::string row(static_cast<size_t>(width) * static_cast<size_t>(components), '\0');
  return encode_jpeg(width, height, components, space, 75, true, [&](uint32_t y) {
    // Bands of four grey levels, so that every scan has some data.
    std::fill(row.begin(), row.end(), static_cast<char>(64 * ((y / 16) % 4)));
    return row.data();
  });
}

std::string with_repeated_last_scan(const std::string& jpeg, int times) {
  // Entropy-coded data stuffs every 0xFF byte, so 0xFF 0xDA is only ever a scan's marker.
  const size_t end = jpeg.rfind("\xFF\xD9");
  // Searching backwards from the end marker finds the last scan. The copied piece runs from its
  // header up to the end marker.
  const size_t scan = jpeg.rfind("\xFF\xDA", end);
  if (end == std::string::npos || scan == std::string::npos) {
    throw std::runtime_error("no last scan");
  }
  const std::string last = jpeg.substr(scan, end - scan);
  // This already holds the original scan, so `times` = 3 leaves four copies in all.
  std::string out = jpeg.substr(0, end);
  out.reserve(out.size() + last.size() * static_cast<size_t>(times) + 2);
  for (int i = 0; i < times; ++i) out += last;
  return out + "\xFF\xD9";
}

std::string png_bomb(uint32_t width, uint32_t height) {
  auto chunk = [](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    // A PNG checksum covers the type and the data but not the length before them.
    be32(out,
         static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  be32(header, width);
  be32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  chunk(out, "IHDR", header);
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  const std::string row(width + 1, '\0');  // filter byte 0 and zero pixels
  std::string idat;
  char buffer[1 << 16];
  // One pass more than there are rows: the last brings no input and finishes the zlib stream. Just
  // one row and the compressed output are held in memory.
  for (uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A completely filled buffer may mean that more output is waiting, so deflate is called again
    // until it leaves some space.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk(out, "IDAT", idat);
  chunk(out, "IEND", "");
  return out;
}

std::string jpeg_with_size(std::string jpeg, uint16_t width, uint16_t height) {
  // Starts after the two-byte start marker; the bound keeps the writes up to i + 8 inside the
  // file.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    const auto marker = static_cast<uint8_t>(jpeg[i + 1]);
    if (static_cast<uint8_t>(jpeg[i]) == 0xFF && marker >= 0xC0 && marker <= 0xC2) {
      // The marker, the segment length and the sample precision take five bytes, then height comes
      // before width. A height of 300 is written as 01 2C.
      jpeg[i + 5] = static_cast<char>(height >> 8);
      jpeg[i + 6] = static_cast<char>(height & 0xFF);
      jpeg[i + 7] = static_cast<char>(width >> 8);
      jpeg[i + 8] = static_cast<char>(width & 0xFF);
      return jpeg;
    }
  }
  throw std::runtime_error("no SOF marker");
}

std::string webp_with_size(std::string webp, uint32_t width, uint32_t height) {
  const size_t at = webp.find("VP8L");
  if (at == std::string::npos) throw std::runtime_error("not a lossless WebP file");
  // After the chunk header: the signature byte 0x2F, then 14 bits of width - 1 and 14 of
  // height - 1, least significant first, then the alpha bit and the version.
  const size_t bits_at = at + 9;
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i)
    bits |= static_cast<uint32_t>(static_cast<uint8_t>(webp[bits_at + i])) << (8 * i);
  // The mask keeps the top four bits, the alpha bit and the version. 640 x 480 stores 639 | 479 <<
  // 14 = 0x77C27F in the lower 28. The fields can express sizes from 1 to 16384; higher bits are
  // dropped.
  bits = (bits & ~0x0FFFFFFFu) | ((width - 1) & 0x3FFF) | ((height - 1) & 0x3FFF) << 14;
  for (int i = 0; i < 4; ++i) webp[bits_at + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return webp;
}

}  // namespace tess::parsing::ocr::testing
