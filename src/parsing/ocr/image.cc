/*
 * Picks a decoder by the leading bytes of the data and holds the limits the decoders share. The
 * first signature that matches decides: if that decoder fails, its error is returned and no other
 * format is tried. OpenCV exceptions and failed allocations become error results here.
 */
#include "parsing/ocr/image.h"

#include <new>
#include <opencv2/core.hpp>
#include <string>

#include "parsing/ocr/image_formats.h"

namespace tess::parsing::ocr {
namespace internal {

Status check_pixel_budget(uint64_t width, uint64_t height, uint64_t file_bytes) {
  if (width == 0 || height == 0) {
    return Error::text("the image declares a size of " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels");
  }
  // Neither side can pass 2^32 in any of the formats, so the product does not overflow.
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
    return Error::text("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels, more than the " + std::to_string(kMaxImagePixels / 1'000'000) +
                       " megapixels OCR reads");
  }
  // An uncompressed file is as large as its pixels, and both are held while it decodes.
  constexpr uint64_t kMaxHeld = 3 * kMaxImagePixels + kMaxDecoderBytes;
  // Comes after the pixel check, which caps 3 * width * height at 300 MB. The limit is 400 MB in
  // all, so a 50-megapixel image (150 MB) may come from a file of up to 250 MB.
  if (const uint64_t held = file_bytes + 3 * width * height; held > kMaxHeld) {
    return Error::text("the image file and its pixels need " + std::to_string(held / 1'000'000) +
                       " MB, more than the " + std::to_string(kMaxHeld / 1'000'000) +
                       " MB OCR gives an image");
  }
  return ok_status();
}

Error over_decoder_memory(std::string_view needs, uint64_t bytes) {
  // Rounded up, so that 100,000,001 bytes reads as 101 MB and not as the limit it exceeds.
  const auto megabytes = [](uint64_t n) { return std::to_string((n + 999'999) / 1'000'000); };
  return Error::text(std::string(needs) + " " + megabytes(bytes) + " MB to decode, more than the " +
                     megabytes(kMaxDecoderBytes) + " MB OCR gives a decoder");
}

}  // namespace internal

namespace {

bool starts_with(std::string_view bytes, std::string_view magic) {
  // substr shortens itself to what is there, so data shorter than the signature simply compares
  // unequal.
  return bytes.substr(0, magic.size()) == magic;
}

}  // namespace

Result<cv::Mat> decode_image(std::string_view bytes, const std::function<bool()>& stop) {
  using namespace std::string_view_literals;
  if (bytes.empty()) return Error::text("the image file is empty");
  try {
    // The sv suffix matters for the signatures below that contain a zero byte: a plain C string
    // would end at it and match too much.
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return internal::decode_png(bytes);
    if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return internal::decode_jpeg(bytes, stop);
    // The size test must come before substr(8, 4), which throws std::out_of_range on fewer than 8
    // bytes, and the handlers below do not catch that.
    if (starts_with(bytes, "RIFF"sv) && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP"sv) {
      return internal::decode_webp(bytes);
    }
    // Classic TIFF and BigTIFF, in both byte orders.
    if (starts_with(bytes, "II*\0"sv) || starts_with(bytes, "MM\0*"sv) ||
        starts_with(bytes, "II+\0"sv) || starts_with(bytes, "MM\0+"sv)) {
      return internal::decode_tiff(bytes);
    }
    if (starts_with(bytes, "BM"sv)) return internal::decode_bmp(bytes);
  } catch (const cv::Exception& e) {
    return Error::text(e.what());
  } catch (const std::bad_alloc&) {
    return Error::text("not enough memory to decode the image");
  }
  return Error::text("the bytes are not an image in a known format (PNG, JPEG, WebP, TIFF, BMP)");
}

}  // namespace tess::parsing::ocr
