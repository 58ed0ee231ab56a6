/*
 * Compresses a buffer in one call and decompresses a stream in a loop that grows the output by at
 * most 64 KiB per pass. The decoder state and the input pointer and count carry the position from
 * one pass to the next. The whole input is offered from the start, so a decoder that asks for more
 * input means a stream cut short.
 */
#include "wrap/brotli/brotli.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <string>

#include "base/c_handle.h"

namespace tess::brotli {
namespace {

using Decoder = CHandle<BrotliDecoderState, BrotliDecoderDestroyInstance>;

constexpr size_t kChunk = 64 * 1024;

}  // namespace

Result<std::vector<uint8_t>> compress(std::span<const uint8_t> data, int quality) {
  quality = std::clamp(quality, BROTLI_MIN_QUALITY, BROTLI_MAX_QUALITY);
  // This bound is 0 when it would not fit in size_t. The encoder replaces size with the length it
  // wrote, and the buffer is then cut to that.
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) return Error::text("brotli: compression failed");
  std::vector<uint8_t> out(size);
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                            data.data(), &size, out.data()) != BROTLI_TRUE) {
    return Error::text("brotli: compression failed");
  }
  out.resize(size);
  return out;
}

Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> data, size_t max_output) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return Error::text("brotli: out of memory");

  std::vector<uint8_t> out;
  const uint8_t* next_in = data.data();
  size_t avail_in = data.size();
  for (;;) {
    const size_t used = out.size();
    // Never grow past the limit plus one byte: that byte tells "too large" from "exactly".
    const size_t left = max_output - used;
    // With max_output 999 and no output yet, room is 1000, so a 1000-byte result is caught while a
    // 999-byte one passes. Testing left against kChunk first also keeps left + 1 from wrapping for
    // a huge limit.
    const size_t room = left >= kChunk ? kChunk : left + 1;
    out.resize(used + room);
    uint8_t* next_out = out.data() + used;
    size_t avail_out = room;
    const BrotliDecoderResult rc = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                                 &avail_out, &next_out, nullptr);
    out.resize(used + room - avail_out);
    // Tested before the result code, so a stream that ends in the same pass is still rejected. It
    // also keeps max_output - used from wrapping in the next pass.
    if (out.size() > max_output) {
      return Error::text("brotli: output exceeds " + std::to_string(max_output) + " bytes");
    }
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return Error::text("brotli: data after the end of the stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return Error::text("brotli: stream is truncated");
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return Error::text(std::string("brotli: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

}  // namespace tess::brotli
