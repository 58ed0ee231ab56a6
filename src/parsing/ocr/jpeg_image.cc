// JPEG through libjpeg-turbo. libjpeg reports errors by longjmp, so each step that can fail
// runs in a function of its own that holds no C++ object across the jump. Its warnings (a
// file that ends early decodes with the rest grey) are not errors; a file of more scans than
// any encoder writes is, since libjpeg only warns about one that repeats a scan thousands of
// times and then spends minutes on it. The progress monitor that counts the scans also asks
// the caller's stop check, so that a stop reaches into a long decode.
//
// The rows come out a band at a time, are converted to RGB and written at their upright
// place at once, so the decoder holds the upright RGB image, a band and libjpeg's own memory:
// no full-size CMYK copy and no second image for a turn.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "parsing/ocr/image.h"
#include "parsing/ocr/image_formats.h"

namespace tess::parsing::ocr::internal {
namespace {

// Rows decoded and converted at a time.
constexpr JDIMENSION kBandRows = 16;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct Progress {
  jpeg_progress_mgr base;
  const std::function<bool()>* stop = nullptr;
};

// The message is formatted into the error manager's own buffer, since the jump skips every
// destructor between here and the setjmp: nothing with one may live in these frames.
[[noreturn]] void fail_with(j_common_ptr info, const char* format, int value = 0) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  std::snprintf(errors->message, sizeof errors->message, format, value);
  std::longjmp(errors->jump, 1);
}

void on_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void on_message(j_common_ptr) {}

// Called by libjpeg for every row of blocks it reads and every call that gives rows, so
// often enough to end a decode within a fraction of a second.
void on_progress(j_common_ptr info) {
  auto* progress = reinterpret_cast<Progress*>(info->progress);
  const int scan = reinterpret_cast<j_decompress_ptr>(info)->input_scan_number;
  if (scan > kMaxJpegScans) {
    fail_with(info, "the JPEG file has more than %d scans, the most OCR reads", kMaxJpegScans);
  }
  if (*progress->stop && (*progress->stop)()) fail_with(info, "the decode was stopped");
}

struct Decompress {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  Progress progress{};
  explicit Decompress(const std::function<bool()>& stop) {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.output_message = on_message;
    progress.base.progress_monitor = on_progress;
    progress.stop = &stop;
  }
  ~Decompress() { jpeg_destroy_decompress(&info); }
};

bool read_header(Decompress& d, std::string_view bytes) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_create_decompress(&d.info);
  d.info.progress = &d.progress.base;
  // Past this, libjpeg refuses to hold the image's coefficients rather than take more; the
  // estimate in decode_jpeg refuses such a file first, with a clearer message, and the slack
  // is for libjpeg's tables and row buffers.
  d.info.mem->max_memory_to_use = static_cast<long>(kMaxDecoderBytes + (32 << 20));
  jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&d.info, TRUE);
  return true;
}

// The bytes libjpeg keeps for the whole image's coefficients: a progressive (or any
// multi-scan) file is read to its end before the first row comes out, each component at its
// own sampling, 64 two-byte coefficients a block. A single-scan file keeps one row of blocks.
uint64_t coefficient_bytes(const jpeg_decompress_struct& info) {
  if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info))) return 0;
  uint64_t total = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    const auto round_up = [](uint64_t n, uint64_t m) { return m == 0 ? n : (n + m - 1) / m * m; };
    total += round_up(comp.width_in_blocks, static_cast<uint64_t>(comp.h_samp_factor)) *
             round_up(comp.height_in_blocks, static_cast<uint64_t>(comp.v_samp_factor)) *
             sizeof(JBLOCK);
  }
  return total;
}

// Four-component files (CMYK, YCCK) come out as CMYK, the rest as RGB.
bool start(Decompress& d) {
  if (setjmp(d.errors.jump)) return false;
  d.info.out_color_space = d.info.num_components == 4 ? JCS_CMYK : JCS_EXT_RGB;
  jpeg_start_decompress(&d.info);
  return true;
}

// Up to kBandRows rows into `band`, `stride` bytes apart; `rows` is how many came.
bool read_band(Decompress& d, unsigned char* band, size_t stride, JDIMENSION& rows) {
  if (setjmp(d.errors.jump)) return false;
  const JDIMENSION want = std::min(kBandRows, d.info.output_height - d.info.output_scanline);
  JSAMPROW pointers[kBandRows];
  for (JDIMENSION i = 0; i < want; ++i) pointers[i] = band + i * stride;
  rows = 0;
  while (rows < want) {
    const JDIMENSION got = jpeg_read_scanlines(&d.info, pointers + rows, want - rows);
    if (got == 0) {
      std::snprintf(d.errors.message, sizeof d.errors.message, "libjpeg gave no row");
      return false;
    }
    rows += got;
  }
  return true;
}

bool finish(Decompress& d) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_finish_decompress(&d.info);
  return true;
}

// One decoded row, RGB or CMYK, at its upright place. The values of Adobe's CMYK files are
// stored inverted: 255 is no ink.
void put_row(const uint8_t* in, int components, int width, RowPlacement to) {
  uint8_t* out = to.first;
  for (int x = 0; x < width; ++x, in += components, out += to.step) {
    if (components == 4) {
      const int k = in[3];
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(k - ((255 - in[c]) * k >> 8));
    } else {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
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

Result<cv::Mat> decode_jpeg(std::string_view bytes, const std::function<bool()>& stop) {
  Decompress d(stop);
  if (!read_header(d, bytes)) return Error::text(d.errors.message);
  TESS_TRY(check_pixel_budget(d.info.image_width, d.info.image_height, bytes.size()));
  if (const uint64_t held = coefficient_bytes(d.info); held > kMaxDecoderBytes) {
    return over_decoder_memory("the progressive JPEG file needs", held);
  }
  // The saved markers live until jpeg_finish_decompress.
  const int orientation = exif_orientation(exif_block(d.info));
  if (!start(d)) return Error::text(d.errors.message);
  const int width = static_cast<int>(d.info.output_width);
  const int height = static_cast<int>(d.info.output_height);
  const int components = d.info.output_components;
  if (components != 3 && components != 4) {
    return Error::text("libjpeg gave " + std::to_string(components) + " components a pixel");
  }
  cv::Mat upright = upright_image(width, height, orientation);
  const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(components);
  std::vector<uint8_t> band(stride * kBandRows);
  while (d.info.output_scanline < d.info.output_height) {
    const int first = static_cast<int>(d.info.output_scanline);
    JDIMENSION rows = 0;
    if (!read_band(d, band.data(), stride, rows)) return Error::text(d.errors.message);
    for (JDIMENSION i = 0; i < rows; ++i) {
      put_row(band.data() + i * stride, components, width,
              place_row(upright, orientation, first + static_cast<int>(i), width, height));
    }
  }
  if (!finish(d)) return Error::text(d.errors.message);
  return upright;
}

}  // namespace tess::parsing::ocr::internal
