#include "wrap/onnx/onnx.h"

#include <gtest/gtest.h>

namespace tess::onnx {
namespace {

TEST(OnnxRuntime, CreatesTheProcessEnvironment) {
  const Status status = ensure_environment();
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_TRUE(ensure_environment().ok());  // the second call reuses it
  EXPECT_FALSE(runtime_version().empty());
}

}  // namespace
}  // namespace tess::onnx
