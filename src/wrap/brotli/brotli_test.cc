/*
 * Checks the compressor and decoder against each other by round trips, then feeds the decoder
 * damaged streams and output limits at the boundary. The inputs are generated or constant, so each
 * run sees the same bytes.
 */
#include "wrap/brotli/brotli.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace tess::brotli {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Incompressible enough that the stream spans several output chunks of the decoder.
std::vector<uint8_t> pseudo_random(size_t n) {
  std::vector<uint8_t> out(n);
  // The state must start nonzero, because shifts and xors of zero stay zero and would fill the
  // buffer with one value.
  uint32_t x = 2463534242u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

TEST(Brotli, RoundTripsEmptyTextAndLargeInputs) {
  // The empty input still yields a stream that must decode to nothing. The 300,000 bytes need five
  // output passes of 64 KiB, and the run of one letter expands a tiny input over many passes.
  const std::vector<std::vector<uint8_t>> inputs = {{},
                                                    bytes_of("<!doctype html><p>hello</p>"),
                                                    pseudo_random(300'000),
                                                    std::vector<uint8_t>(1'000'000, 'a')};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    auto packed = compress(input);
    ASSERT_TRUE(packed.ok()) << packed.error().message();
    auto unpacked = decompress(*packed);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
    EXPECT_EQ(*unpacked, input);
  }
}

TEST(Brotli, RejectsDamagedTruncatedAndTrailingInput) {
  const auto packed = compress(pseudo_random(5000)).value();
  // Half of a valid stream decodes without an error up to the cut, so the decoder runs out of
  // input instead of finding damage.
  std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
  std::vector<uint8_t> trailing = packed;
  trailing.push_back(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    const char* want;
  };
  const Case cases[] = {
      {"empty", {}, "brotli: stream is truncated"},
      {"truncated", truncated, "brotli: stream is truncated"},
      {"trailing", trailing, "brotli: data after the end of the stream"},
      {"garbage", std::vector<uint8_t>(64, 0xff), "brotli: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = decompress(c.input);
    ASSERT_FALSE(out.ok());
    // Searching backwards from position 0 makes this a prefix test. The garbage case needs that,
    // since the rest of its message is the decoder's own text.
    EXPECT_EQ(out.error().message().rfind(c.want, 0), 0u) << out.error().message();
  }
}

TEST(Brotli, OutputLimitIsExact) {
  const std::vector<uint8_t> input(1000, 'z');
  const auto packed = compress(input).value();
  // The same stream passes at its exact size of 1000 and fails one byte below, which pins the
  // extra byte of room in decompress.
  EXPECT_TRUE(decompress(packed, 1000).ok());
  auto over = decompress(packed, 999);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "brotli: output exceeds 999 bytes");
}

}  // namespace
}  // namespace tess::brotli
