// The decoders behind decode_image, one per format, and what they share. Each reads its
// format's header, calls check_pixel_budget with the declared size and only then allocates
// and decodes the pixels. Errors are the format library's own message where it has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <opencv2/core/mat.hpp>
#include <string_view>

#include "base/error.h"

namespace tess::parsing::ocr::internal {

// Ok when an image of `width` x `height` pixels, read from a file of `file_bytes`, may be
// decoded: both sides positive, the product within kMaxImagePixels, and the file's bytes,
// held until the pixels are decoded, within kMaxDecoderBytes beside an image of the budget.
Status check_pixel_budget(uint64_t width, uint64_t height, uint64_t file_bytes);

// The error of an image whose decoder would hold more than kMaxDecoderBytes: `needs` (e.g.
// "the progressive JPEG file needs"), then the megabytes and the bound.
Error over_decoder_memory(std::string_view needs, uint64_t bytes);

Result<cv::Mat> decode_png(std::string_view bytes);
Result<cv::Mat> decode_jpeg(std::string_view bytes, const std::function<bool()>& stop);
Result<cv::Mat> decode_webp(std::string_view bytes);
Result<cv::Mat> decode_tiff(std::string_view bytes);
Result<cv::Mat> decode_bmp(std::string_view bytes);

// Turns `image` upright for an EXIF orientation value (1 to 8; others leave it as it is).
// JPEG and PNG files carry the value in an EXIF block, TIFF files as a tag of their own.
void apply_exif_orientation(cv::Mat& image, int orientation);

// An uninitialised RGB image for a `width` x `height` stored image of that orientation
// (its sides swapped for 5 to 8), to be filled a stored row at a time through place_row, so
// that turning the image upright needs no second copy of it.
cv::Mat upright_image(int width, int height, int orientation);

// Where the pixels of stored row `y` of a `width` x `height` image go in its upright image:
// the first pixel's bytes and the step in bytes to the next pixel's.
struct RowPlacement {
  uint8_t* first;
  ptrdiff_t step;
};
RowPlacement place_row(cv::Mat& upright, int orientation, int y, int width, int height);

// The orientation tag (0x0112) of the first directory of EXIF data (a TIFF structure, as a
// PNG eXIf chunk holds it and a JPEG APP1 block after its "Exif\0\0"), or 1 when it has
// none or cannot be read.
int exif_orientation(std::string_view tiff);

}  // namespace tess::parsing::ocr::internal
