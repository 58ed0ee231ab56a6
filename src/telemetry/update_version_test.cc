#include "telemetry/update_version.h"

#include <gtest/gtest.h>

#include <string>

namespace tess::telemetry {
namespace {

TEST(VersionIsNewer, ComparesNumberSequences) {
  struct Case {
    std::string candidate;
    std::string baseline;
    bool newer;
  };
  const std::string twenty_nines(20, '9');
  const Case cases[] = {
      {"1.2.10", "1.2.9", true},  // numeric, not alphabetical
      {"1.2.9", "1.2.10", false},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"2.0", "2.0", false},
      {"vv2.0", "1.9.9", true},  // every leading lowercase v goes
      {"V2.0", "1.0", false},    // an uppercase V stays, so the first part counts 0
      {"1.2.3-beta.1", "1.2.3", true},
      {"1.2.3-rc", "1.2.3", false},
      {"1.2.3", "1.2.3-rc.2", false},
      {"1." + twenty_nines, "1.5", false},  // too large counts 0
      {"1.18446744073709551615", "1.18446744073709551614", true},
      {"1.18446744073709551616", "1.0", false},
      {" v0.1.20 ", "0.1.19", true},
      {"\xE3\x80\x80"
       "0.2\xC2\xA0",
       "0.1.19", true},  // Unicode blanks at both ends
      {"007.0", "6.9", true},
      {"1..2", "1.0.1", true},  // the empty part counts 0: 1, 0, 2 against 1, 0, 1
      {"1.2.", "1.2", false},
      {"", "0", false},
      {"", "", false},
      {"1 .2", "1.1", false},  // "1 " is not a number: 0, 2 against 1, 1
      {"1 .2", "0.1", true},   // 0, 2 against 0, 1
      {"0.1.20", "0.1.19", true},
      {"0.1.19", "0.1.19", false},
      {"0.1.18", "0.1.19", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.candidate + "' against '" + c.baseline + "'");
    EXPECT_EQ(version_is_newer(c.candidate, c.baseline), c.newer);
  }
}

TEST(CurrentVersion, IsThePackageVersionAsText) { EXPECT_EQ(current_version_text(), "0.1.19"); }

}  // namespace
}  // namespace tess::telemetry
