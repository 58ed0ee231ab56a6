/*
 * Checks the shape, fixed digits and distinctness of generated UUIDs, and the hex encoding beneath
 * them.
 */
#include "base/ids.h"

#include <gtest/gtest.h>

#include <set>

namespace tess {
namespace {

TEST(RandomUuid, IsVersionFourAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = random_uuid();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '4');
    // Digit 16 of the plain form sits at index 19 after three hyphens.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second);
  }
  const std::string simple = random_uuid_simple();
  EXPECT_EQ(simple.size(), 32u);
  EXPECT_EQ(simple.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(HexLower, EncodesEveryByte) {
  // 0x0f shows that a leading zero is kept, 0xa5 that the high half comes first.
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa5ff");
}

}  // namespace
}  // namespace tess
