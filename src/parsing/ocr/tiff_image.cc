// TIFF through libtiff's RGBA interface, which converts every photometric kind libtiff
// knows (grey, palette, RGB, CMYK, YCbCr; 1 to 16 bits a sample) and applies the file's
// orientation. A file of several pages gives its first page.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>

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
  // No single buffer beyond what the largest image in the budget needs (16-bit RGBA).
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                      static_cast<tmsize_t>(kMaxImagePixels * 8 + (16 << 20)));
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
  TESS_TRY(check_pixel_budget(width, height));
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
  // Each pixel packed as R, G, B, A bytes in memory order.
  cv::Mat rgba(static_cast<int>(height), static_cast<int>(width), CV_8UC4);
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, reinterpret_cast<uint32_t*>(rgba.data),
                                 stored, 1)) {
    return failure(source, "libtiff cannot read the image");
  }
  cv::Mat rgb;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  apply_exif_orientation(rgb, orientation);
  return rgb;
}

}  // namespace tess::parsing::ocr::internal
