/*
 * Checks that path_text turns a truncated sequence into one U+FFFD and leaves valid UTF-8
 * unchanged.
 */
#include "base/path_text.h"

#include <gtest/gtest.h>

namespace tess {
namespace {

TEST(PathText, ReplacesInvalidBytesPerSubpart) {
  EXPECT_EQ(path_text(std::filesystem::path("/kb/a\xe4\xb8/b")), "/kb/a\xef\xbf\xbd/b");
  EXPECT_EQ(path_text(std::filesystem::path("/kb/caf\xc3\xa9")), "/kb/caf\xc3\xa9");
}

}  // namespace
}  // namespace tess
