/*
 * Checks that a claim on an id is refused while a copy of an earlier one lives, and that a claim
 * can end after its record.
 */
#include "store/keyword_builds.h"

#include <gtest/gtest.h>

namespace tess::store {
namespace {

TEST(KeywordBuilds, OneClaimPerKnowledgeBaseUntilItsLastCopyEnds) {
  KeywordBuilds builds;
  KeywordBuilds::Claim a = builds.claim("kb_a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(builds.claim("kb_a"), nullptr);
  EXPECT_NE(builds.claim("kb_b"), nullptr);  // released at once, being a temporary
  EXPECT_NE(builds.claim("kb_b"), nullptr);

  KeywordBuilds::Claim copy = a;
  a.reset();
  EXPECT_EQ(builds.claim("kb_a"), nullptr);
  copy.reset();
  EXPECT_NE(builds.claim("kb_a"), nullptr);
}

TEST(KeywordBuilds, AClaimMayOutliveTheRecord) {
  KeywordBuilds::Claim claim;
  {
    KeywordBuilds builds;
    claim = builds.claim("kb_a");
  }
  ASSERT_NE(claim, nullptr);
  // The deleter runs here, on the set that the claim itself keeps alive.
  claim.reset();
}

}  // namespace
}  // namespace tess::store
