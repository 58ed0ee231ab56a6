// Raster images for OCR: whatever common format the bytes hold (PNG, JPEG, WebP, TIFF,
// BMP, told apart by their content), as 8-bit RGB. Each format is read by its own library
// (libpng, libjpeg-turbo, libwebp, libtiff; BMP by a reader of ours), and the image's size
// is read from its header and checked against the pixel budget before any pixel is decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <opencv2/core/mat.hpp>
#include <string_view>

#include "base/error.h"

namespace tess::parsing::ocr {

// The most pixels an image may have. Detection sees every image at 960 pixels on its longer
// side, so pixels beyond a fine scan only cost memory: an A3 page at 600 dpi is 70 million,
// a 50-megapixel photograph 50 million. The decoded image, 3 bytes a pixel, is 300 MB at most.
inline constexpr uint64_t kMaxImagePixels = 100'000'000;

// The most a format library may hold beside the decoded image while it decodes: what a
// progressive JPEG keeps of every coefficient (2 bytes a sample, so a grey one of 50
// megapixels, a colour one with halved chroma of about 33), libwebp's whole-image buffer of a
// lossless file (4 bytes a pixel, 25 megapixels), the strip or tile buffer and raster band of
// a TIFF file. The file's own bytes, held until its pixels are decoded, count too: an
// uncompressed file as large as its pixels may have about 67 megapixels. An image that needs
// more is refused, so decoding any image takes at most about 400 MB (the image, the file and
// this), and no full-size copy is made. With the models loaded (about 140 MB) and the
// detector's working memory (about 140 MB, given back before the recognition of an image
// this large), OCR of any image within these bounds takes the process to about 580 MB.
inline constexpr uint64_t kMaxDecoderBytes = 100'000'000;

// The most scans a JPEG file may have: encoders write about ten, while a file that repeats
// one scan thousands of times keeps libjpeg busy for minutes.
inline constexpr int kMaxJpegScans = 300;

// A CV_8UC3 image in red-green-blue order. Grey, palette, 16-bit, CMYK and alpha images are
// converted (alpha is dropped), the image is turned upright as its orientation says (the
// EXIF block of a JPEG or PNG, a TIFF's own tag), and a multi-page TIFF gives its first page.
// Errors are plain sentences, among them the one for an image over kMaxImagePixels, which
// names its size and the budget. `stop`, asked while a long decode runs (empty: never),
// gives the decode up with "the decode was stopped" when it answers true.
Result<cv::Mat> decode_image(std::string_view bytes, const std::function<bool()>& stop = {});

}  // namespace tess::parsing::ocr
