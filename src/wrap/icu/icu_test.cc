/*
 * Checks the full lower-case mapping on cases that a byte-wise or one-to-one mapping would get
 * wrong, with the expected text spelled out as UTF-8 bytes.
 */
#include "wrap/icu/icu.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace tess::icu {
namespace {

TEST(ToLower, FullMappingWithSpecialCases) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"ascii", "Hello WORLD 42", "hello world 42"},
      {"latin", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
      {"final sigma", "\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F", "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xBF"},
      {"dotted capital I becomes two characters", "\xC4\xB0", "i\xCC\x87"},
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
      {"kelvin sign", "\xE2\x84\xAA", "k"},
      {"caseless CJK", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"invalid bytes per maximal subpart", "A\xE2\x82Z\xFF", "a\xEF\xBF\xBDz\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_lower(c.in), c.want);
    // Raw bytes and the same bytes already repaired by utf8_lossy must give one result, so both
    // have to replace invalid sequences by the same number of U+FFFD.
    EXPECT_EQ(to_lower(c.in), to_lower(utf8_lossy(c.in)));
  }
}

}  // namespace
}  // namespace tess::icu
