// The JPEG decoder's early exits give back everything they took: libjpeg leaves a decode by
// longjmp, past every frame between the jump and its setjmp, so a string or other object with
// a destructor alive there would be leaked. This program counts the allocations through
// operator new that the test's own thread has not given back, over many refused and stopped
// decodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "parsing/ocr/image.h"
#include "parsing/ocr/testing/image_files.h"

namespace {
// Allocations made and not freed on this thread.
thread_local long long outstanding = 0;
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++outstanding;
  return p;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  --outstanding;
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace tess::parsing::ocr {
namespace {

TEST(OcrJpegExits, RefusedAndStoppedDecodesLeakNothing) {
  const std::string progressive = testing::progressive_jpeg(64, 64, 3);
  const std::string flood = testing::with_repeated_last_scan(progressive, kMaxJpegScans + 10);
  const std::function<bool()> stop = [] { return true; };
  struct Case {
    const char* name;
    const std::string* bytes;
    const std::function<bool()>* stop;
    std::string want;
  };
  const std::function<bool()> never;
  const Case cases[] = {
      {"more scans than OCR reads", &flood, &never,
       "the JPEG file has more than 300 scans, the most OCR reads"},
      {"stopped", &progressive, &stop, "the decode was stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decode = [&] {
      const Result<cv::Mat> image = decode_image(*c.bytes, *c.stop);
      ASSERT_FALSE(image.ok());
      EXPECT_EQ(image.error().message(), c.want);
    };
    decode();  // whatever is made once and kept
    const long long before = outstanding;
    for (int i = 0; i < 100; ++i) decode();
    EXPECT_EQ(outstanding - before, 0) << "allocations not given back over 100 decodes";
  }
}

}  // namespace
}  // namespace tess::parsing::ocr
