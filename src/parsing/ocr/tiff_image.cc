// TIFF through libtiff's RGBA interface, which converts every photometric kind libtiff
// knows (grey, palette, RGB, CMYK, YCbCr; 1 to 16 bits a sample). A file of several pages
// gives its first page. The image is read in bands of whole strips or tiles, each band
// written as RGB at its upright place at once, so that the decoder holds the upright image,
// one band and libtiff's strip or tile buffer, never a full-size RGBA raster beside it.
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
  const uint64_t band = band_rows(tiff.get(), width, height);
  if (band * width * 4 > kMaxDecoderBytes / 2) {
    return over_decoder_memory(
        "the TIFF file is stored in blocks of " + std::to_string(band) + " rows, which need",
        band * width * 4 * 2);
  }
  RgbaReader reader;
  if (!TIFFRGBAImageBegin(&reader.image, tiff.get(), 1, why)) return Error::text(why);
  reader.begun = true;
  reader.image.req_orientation = static_cast<uint16_t>(stored);
  // Each pixel packed as R, G, B, A bytes in memory order.
  std::vector<uint32_t> rgba(static_cast<size_t>(band) * width);
  cv::Mat upright = upright_image(static_cast<int>(width), static_cast<int>(height), orientation);
  for (uint32_t first = 0; first < height; first += static_cast<uint32_t>(band)) {
    const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(band, height - first));
    reader.image.row_offset = static_cast<int>(first);
    reader.image.col_offset = 0;
    if (!TIFFRGBAImageGet(&reader.image, rgba.data(), width, rows)) {
      return failure(source, "libtiff cannot read the image");
    }
    for (uint32_t i = 0; i < rows; ++i) {
      const auto* in =
          reinterpret_cast<const uint8_t*>(rgba.data() + static_cast<size_t>(i) * width);
      RowPlacement to = place_row(upright, orientation, static_cast<int>(first + i),
                                  static_cast<int>(width), static_cast<int>(height));
      for (uint32_t x = 0; x < width; ++x, in += 4, to.first += to.step) {
        to.first[0] = in[0];
        to.first[1] = in[1];
        to.first[2] = in[2];
      }
    }
  }
  return upright;
}

}  // namespace tess::parsing::ocr::internal
