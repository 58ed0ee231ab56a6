// JPEG through libjpeg-turbo. libjpeg reports errors by longjmp, so each step that can fail
// runs in a function of its own that holds no C++ object across the jump. Its warnings (a
// file that ends early decodes with the rest grey) are not errors.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <string>

#include "parsing/ocr/image_formats.h"

namespace tess::parsing::ocr::internal {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void on_message(j_common_ptr) {}

struct Decompress {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  Decompress() {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.output_message = on_message;
  }
  ~Decompress() { jpeg_destroy_decompress(&info); }
};

bool read_header(Decompress& d, std::string_view bytes) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_create_decompress(&d.info);
  jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&d.info, TRUE);
  return true;
}

// Four-component files (CMYK, YCCK) come out as CMYK, the rest as RGB.
bool start(Decompress& d) {
  if (setjmp(d.errors.jump)) return false;
  d.info.out_color_space = d.info.num_components == 4 ? JCS_CMYK : JCS_EXT_RGB;
  jpeg_start_decompress(&d.info);
  return true;
}

// Reads `rows` rows into `out`, `stride` bytes apart.
bool read_rows(Decompress& d, unsigned char* out, size_t stride, JDIMENSION rows) {
  if (setjmp(d.errors.jump)) return false;
  while (d.info.output_scanline < rows) {
    JSAMPROW row = out + static_cast<size_t>(d.info.output_scanline) * stride;
    if (jpeg_read_scanlines(&d.info, &row, 1) != 1) {
      std::snprintf(d.errors.message, sizeof d.errors.message, "libjpeg gave no row");
      return false;
    }
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

// The values of Adobe's CMYK files are stored inverted: 255 is no ink.
void cmyk_to_rgb(const cv::Mat& cmyk, cv::Mat& rgb) {
  for (int y = 0; y < cmyk.rows; ++y) {
    const uint8_t* in = cmyk.ptr<uint8_t>(y);
    uint8_t* out = rgb.ptr<uint8_t>(y);
    for (int x = 0; x < cmyk.cols; ++x, in += 4, out += 3) {
      const int k = in[3];
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(k - ((255 - in[c]) * k >> 8));
    }
  }
}

// The EXIF data of the first APP1 block that holds some, without its "Exif\0\0".
std::string_view exif_block(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) {
      const std::string_view data(reinterpret_cast<const char*>(m->data), m->data_length);
      if (data.starts_with(std::string_view("Exif\0\0", 6))) return data.substr(6);
    }
  }
  return {};
}

}  // namespace

Result<cv::Mat> decode_jpeg(std::string_view bytes) {
  Decompress d;
  if (!read_header(d, bytes)) return Error::text(d.errors.message);
  TESS_TRY(check_pixel_budget(d.info.image_width, d.info.image_height));
  // The saved markers live until jpeg_finish_decompress.
  const int orientation = exif_orientation(exif_block(d.info));
  if (!start(d)) return Error::text(d.errors.message);
  const int width = static_cast<int>(d.info.output_width);
  const int height = static_cast<int>(d.info.output_height);
  const int components = d.info.output_components;
  if (components != 3 && components != 4) {
    return Error::text("libjpeg gave " + std::to_string(components) + " components a pixel");
  }
  cv::Mat rgb(height, width, CV_8UC3);
  cv::Mat decoded = components == 4 ? cv::Mat(height, width, CV_8UC4) : rgb;
  if (!read_rows(d, decoded.data, decoded.step, d.info.output_height)) {
    return Error::text(d.errors.message);
  }
  if (components == 4) cmyk_to_rgb(decoded, rgb);
  apply_exif_orientation(rgb, orientation);
  return rgb;
}

}  // namespace tess::parsing::ocr::internal
