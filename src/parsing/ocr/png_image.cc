// PNG through libpng. libpng reports errors by longjmp, so each step that can fail runs in
// a function of its own that holds no C++ object across the jump.
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "parsing/ocr/image_formats.h"

namespace tess::parsing::ocr::internal {
namespace {

struct Source {
  std::string_view bytes;
  size_t offset = 0;
  char message[256] = {};
};

void read_bytes(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (count > source->bytes.size() - source->offset) png_error(png, "the file ends early");
  std::memcpy(out, source->bytes.data() + source->offset, count);
  source->offset += count;
}

void on_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

bool read_header(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

// The conversions to 8-bit RGB: 16-bit samples keep their high byte, alpha is dropped,
// palettes and grey levels are expanded. Returns the row size they give, 0 after an error.
size_t set_conversions(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return 0;
  const int depth = png_get_bit_depth(png, info);
  const int color = png_get_color_type(png, info);
  if (depth == 16) png_set_strip_16(png);
  png_set_strip_alpha(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((color & PNG_COLOR_MASK_COLOR) == 0) {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info);
}

// The rows, then the chunks after them into `info`, where an eXIf chunk may be.
bool read_rows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

// The orientation an eXIf chunk gives, before or after the image data; 1 without one.
int orientation_of(png_structp png, png_infop info) {
  png_bytep exif = nullptr;
  png_uint_32 size = 0;
  if (png_get_eXIf_1(png, info, &size, &exif) == 0 || !exif) return 1;
  return exif_orientation(std::string_view(reinterpret_cast<const char*>(exif), size));
}

}  // namespace

Result<cv::Mat> decode_png(std::string_view bytes) {
  Source source{bytes, 0, {}};
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_error, on_warning);
  if (!reader.png) return Error::text("libpng could not start");
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info) return Error::text("libpng could not start");
  png_set_read_fn(reader.png, &source, read_bytes);
  if (!read_header(reader.png, reader.info)) return Error::text(source.message);
  const uint32_t width = png_get_image_width(reader.png, reader.info);
  const uint32_t height = png_get_image_height(reader.png, reader.info);
  TESS_TRY(check_pixel_budget(width, height, bytes.size()));
  const size_t row_bytes = set_conversions(reader.png, reader.info);
  if (row_bytes == 0) return Error::text(source.message);
  if (row_bytes != static_cast<size_t>(width) * 3) {
    return Error::text("libpng gave rows of " + std::to_string(row_bytes) + " bytes, not " +
                       std::to_string(static_cast<size_t>(width) * 3));
  }
  cv::Mat rgb(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = rgb.ptr<png_byte>(static_cast<int>(y));
  if (!read_rows(reader.png, reader.info, rows.data())) return Error::text(source.message);
  apply_exif_orientation(rgb, orientation_of(reader.png, reader.info));
  return rgb;
}

}  // namespace tess::parsing::ocr::internal
