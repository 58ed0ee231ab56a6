/*
 * Checks how a stamp's text is parsed and that the running executable yields a version.
 */
#include "base/release_stamp.h"

#include <gtest/gtest.h>

#include <string>

namespace tess {
namespace {

TEST(ReleaseStamp, ReadsBothFieldsAndToleratesTheirAbsence) {
  // The second version line lies behind sixteen zero bytes; parsing ends at the first zero, so
  // 0.2.0 is read and 9.9.9 is not.
  const std::string padded = std::string("TESSREL1\nversion=0.2.0\npubkey=QUJD\n") +
                             std::string(16, '\0') + "version=9.9.9\n";
  ReleaseStamp stamp = parse_release_stamp(padded);
  EXPECT_EQ(stamp.version, "0.2.0");
  EXPECT_EQ(stamp.pubkey, "QUJD");

  stamp = parse_release_stamp("TESSREL1\nversion=1.0\npubkey=\n");
  EXPECT_EQ(stamp.version, "1.0");
  EXPECT_EQ(stamp.pubkey, "");
  // Without the tag nothing is trusted.
  stamp = parse_release_stamp("version=1.0\n");
  EXPECT_EQ(stamp.version, "");
}

TEST(ReleaseStamp, TheBuildCarriesItsConfiguredVersion) {
  EXPECT_FALSE(release_stamp().version.empty());
}

}  // namespace
}  // namespace tess
