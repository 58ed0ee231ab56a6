// TIFF through libtiff's RGBA interface, which converts every photometric kind libtiff
// knows (grey, palette, RGB, CMYK, YCbCr; 1 to 16 bits a sample). A file of several pages
// gives its first page. Interleaved samples are read a row at a time (libtiff's scanlines of
// a strip, or the rows of one tile), each row converted by the interface's own routine and
// written as RGB at its upright place at once: the decoder holds the upright image, the
// compressed bytes libtiff reads from, and one decoded row or tile, whatever the strip
// length. A scanner's page stored as one strip of thousands of rows reads like any other.
// Separate sample planes and subsampled YCbCr, which come only in whole strips or tiles,
// are read in bands of those.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/c_handle.h"
#include "parsing/ocr/image.h"
#include "parsing/ocr/image_formats.h"

namespace tess::parsing::ocr::internal {
namespace {

// The file in memory, read through libtiff's client callbacks.
struct Source {
  std::string_view bytes;
  uint64_t offset = 0;
  std::string message;  // the first error libtiff reported
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
  auto* source = static_cast<Source*>(handle);
  if (size < 0) return -1;
  const uint64_t left =
      source->offset < source->bytes.size() ? source->bytes.size() - source->offset : 0;
  const uint64_t count = std::min<uint64_t>(left, static_cast<uint64_t>(size));
  if (count > 0) std::memcpy(out, source->bytes.data() + source->offset, count);
  source->offset += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<Source*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = source->offset;
  if (whence == SEEK_END) base = source->bytes.size();
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  source->offset = base + offset;
  return source->offset;
}

int close_proc(thandle_t) { return 0; }

toff_t size_proc(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size(); }

int no_map(thandle_t, void**, toff_t*) { return 0; }

void no_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* source = static_cast<Source*>(user_data);
  if (source->message.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    source->message = module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A begun TIFFRGBAImage, ended with its owner.
struct RgbaReader {
  TIFFRGBAImage image{};
  bool begun = false;
  ~RgbaReader() {
    if (begun) TIFFRGBAImageEnd(&image);
  }
};

// The rows read at a time: a multiple of the rows of a strip or tile, about 8 MB of RGBA.
uint64_t band_rows(TIFF* tiff, uint32_t width, uint32_t height) {
  uint32_t unit = height;
  if (TIFFIsTiled(tiff)) {
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
  }
  const uint64_t rows = std::clamp<uint64_t>(unit, 1, height);
  const uint64_t units = std::max<uint64_t>(1, (8u << 20) / (uint64_t{4} * width * rows));
  return std::min<uint64_t>(rows * units, height);
}

using TiffHandle = CHandle<TIFF, TIFFClose>;
using OptionsHandle = CHandle<TIFFOpenOptions, TIFFOpenOptionsFree>;

Error failure(const Source& source, std::string_view fallback) {
  return Error::text(source.message.empty() ? std::string(fallback) : source.message);
}

// The stored image's size and the orientation that turns it upright.
struct Frame {
  uint32_t width;
  uint32_t height;
  int orientation;
};

// `pixels` RGBA pixels (R, G, B, A bytes in memory order) of stored row `y` from column `x`,
// written at their upright place.
void put_rgba(const uint32_t* rgba, uint32_t x, uint32_t y, uint32_t pixels, const Frame& frame,
              cv::Mat& upright) {
  RowPlacement to = place_row(upright, frame.orientation, static_cast<int>(y),
                              static_cast<int>(frame.width), static_cast<int>(frame.height));
  to.first += static_cast<ptrdiff_t>(x) * to.step;
  const auto* in = reinterpret_cast<const uint8_t*>(rgba);
  for (uint32_t i = 0; i < pixels; ++i, in += 4, to.first += to.step) {
    to.first[0] = in[0];
    to.first[1] = in[1];
    to.first[2] = in[2];
  }
}

// One row of interleaved samples as stored, converted by the interface's routine (which the
// begun reader picked for the file's kind) into `rgba` and written at its place.
void put_samples(TIFFRGBAImage& image, uint8_t* samples, uint32_t x, uint32_t y, uint32_t pixels,
                 std::vector<uint32_t>& rgba, const Frame& frame, cv::Mat& upright) {
  image.put.contig(&image, rgba.data(), x, y, pixels, 1, 0, 0, samples);
  put_rgba(rgba.data(), x, y, pixels, frame, upright);
}

// Strips of interleaved samples, a scanline at a time: libtiff decodes each strip as it is
// read through, holding its compressed bytes (or a part of a large strip's) and one row.
Status read_scanlines(TIFF* tiff, TIFFRGBAImage& image, const Source& source, const Frame& frame,
                      cv::Mat& upright) {
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tiff)));
  std::vector<uint32_t> rgba(frame.width);
  if (line.empty()) return failure(source, "libtiff cannot read the image's rows");
  for (uint32_t y = 0; y < frame.height; ++y) {
    if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) {
      return failure(source, "libtiff cannot read the image");
    }
    put_samples(image, line.data(), 0, y, frame.width, rgba, frame, upright);
  }
  return ok_status();
}

// Tiles of interleaved samples, one decoded tile at a time, row by row to its place.
Status read_tiles(TIFF* tiff, TIFFRGBAImage& image, const Source& source, const Frame& frame,
                  cv::Mat& upright) {
  uint32_t tile_width = 0, tile_length = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_length);
  const uint64_t tile_bytes = TIFFTileSize64(tiff);
  const uint64_t row_bytes = TIFFTileRowSize64(tiff);
  if (tile_width == 0 || tile_length == 0 || tile_bytes == 0 || row_bytes == 0) {
    return failure(source, "libtiff cannot read the image's tiles");
  }
  // A tile is decoded whole, beside the compressed bytes libtiff reads it from.
  uint64_t compressed = 0;
  for (uint32_t t = 0, tiles = TIFFNumberOfTiles(tiff); t < tiles; ++t) {
    compressed = std::max(compressed, TIFFGetStrileByteCount(tiff, t));
  }
  if (tile_bytes + compressed > kMaxDecoderBytes) {
    return over_decoder_memory(
        "the TIFF file is stored in blocks of " + std::to_string(tile_length) + " rows, which need",
        tile_bytes + compressed);
  }
  std::vector<uint8_t> tile(static_cast<size_t>(tile_bytes));
  std::vector<uint32_t> rgba(tile_width);
  for (uint32_t top = 0; top < frame.height; top += tile_length) {
    const uint32_t rows = std::min(tile_length, frame.height - top);
    for (uint32_t left = 0; left < frame.width; left += tile_width) {
      if (TIFFReadTile(tiff, tile.data(), left, top, 0, 0) < 0) {
        return failure(source, "libtiff cannot read the image");
      }
      const uint32_t pixels = std::min(tile_width, frame.width - left);
      for (uint32_t r = 0; r < rows; ++r) {
        put_samples(image, tile.data() + r * row_bytes, left, top + r, pixels, rgba, frame,
                    upright);
      }
    }
  }
  return ok_status();
}

// Separate planes and subsampled YCbCr through the interface's whole-image reader, in bands
// of whole strips or tiles, which it needs whole.
Status read_bands(TIFF* tiff, TIFFRGBAImage& image, const Source& source, const Frame& frame,
                  cv::Mat& upright) {
  const uint64_t band = band_rows(tiff, frame.width, frame.height);
  if (band * frame.width * 4 > kMaxDecoderBytes / 2) {
    return over_decoder_memory(
        "the TIFF file is stored in blocks of " + std::to_string(band) + " rows, which need",
        band * frame.width * 4 * 2);
  }
  std::vector<uint32_t> rgba(static_cast<size_t>(band) * frame.width);
  for (uint32_t first = 0; first < frame.height; first += static_cast<uint32_t>(band)) {
    const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(band, frame.height - first));
    image.row_offset = static_cast<int>(first);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, rgba.data(), frame.width, rows)) {
      return failure(source, "libtiff cannot read the image");
    }
    for (uint32_t i = 0; i < rows; ++i) {
      put_rgba(rgba.data() + static_cast<size_t>(i) * frame.width, 0, first + i, frame.width, frame,
               upright);
    }
  }
  return ok_status();
}

}  // namespace

Result<cv::Mat> decode_tiff(std::string_view bytes) {
  Source source{bytes, 0, {}};
  const OptionsHandle options(TIFFOpenOptionsAlloc());
  if (!options) return Error::text("libtiff could not start");
  // A strip or tile buffer of libtiff's and our band of it share the decoder's memory.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecoderBytes / 2));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
  // "m": read through the callbacks, never through a mapping of the caller's bytes.
  const TiffHandle tiff(TIFFClientOpenExt("image", "rm", &source, read_proc, write_proc, seek_proc,
                                          close_proc, size_proc, no_map, no_unmap, options.get()));
  if (!tiff) return failure(source, "libtiff cannot open the file");
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return failure(source, "the TIFF file declares no image size");
  }
  TESS_TRY(check_pixel_budget(width, height, bytes.size()));
  char why[1024] = {};
  if (!TIFFRGBAImageOK(tiff.get(), why)) return Error::text(why);
  // The rows as stored, which the orientation then turns: asked for the orientation of
  // its own kind (a transposed one counts as its plain one), libtiff flips nothing.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
  static constexpr int kStored[] = {
      ORIENTATION_TOPLEFT,  ORIENTATION_TOPLEFT,  ORIENTATION_TOPRIGHT,
      ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT,  ORIENTATION_TOPLEFT,
      ORIENTATION_TOPRIGHT, ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT};
  const int stored = orientation <= 8 ? kStored[orientation] : ORIENTATION_TOPLEFT;
  RgbaReader reader;
  if (!TIFFRGBAImageBegin(&reader.image, tiff.get(), 1, why)) return Error::text(why);
  reader.begun = true;
  reader.image.req_orientation = static_cast<uint16_t>(stored);
  const Frame frame{width, height, orientation};
  cv::Mat upright = upright_image(static_cast<int>(width), static_cast<int>(height), orientation);
  if (!reader.image.isContig || reader.image.photometric == PHOTOMETRIC_YCBCR) {
    TESS_TRY(read_bands(tiff.get(), reader.image, source, frame, upright));
  } else if (TIFFIsTiled(tiff.get())) {
    TESS_TRY(read_tiles(tiff.get(), reader.image, source, frame, upright));
  } else {
    TESS_TRY(read_scanlines(tiff.get(), reader.image, source, frame, upright));
  }
  return upright;
}

}  // namespace tess::parsing::ocr::internal
