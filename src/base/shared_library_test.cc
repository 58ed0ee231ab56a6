#include "base/shared_library.h"

#include <gtest/gtest.h>

namespace tess {
namespace {

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
  Result<SharedLibrary> missing = SharedLibrary::open("libtessaloom-absent.so.1");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with(
      "libtessaloom-absent.so.1 could not be loaded: libtessaloom-absent.so.1: cannot open"))
      << missing.error().message();

  Result<SharedLibrary> libm = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(libm.ok()) << libm.error().message();
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(libm->resolve(cosine, "cos").ok());
  EXPECT_EQ(cosine(0.0), 1.0);
  void (*absent)() = nullptr;
  Status none = libm->resolve(absent, "tessaloom_absent");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "libm.so.6 has no tessaloom_absent");
  EXPECT_EQ(absent, nullptr);
}

}  // namespace
}  // namespace tess
