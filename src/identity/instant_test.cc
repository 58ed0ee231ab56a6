/*
 * Checks parsing against a table of accepted and refused texts, and formatting at each fraction
 * width, with one round trip through both.
 */
#include "identity/instant.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tess::identity {
namespace {

// A fraction is cut and not rounded, so 1.999 seconds gives 1, and the second before 1970 gives
// -1. The refused rows each break one rule, such as a day missing from the calendar, no offset, a
// point without digits or an offset without a colon.
TEST(ParseRfc3339, Table) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {" 2026-01-01T00:00:00+01:00 \n", 1767222000},  // 2025-12-31T23:00:00Z
      {"\xC2\xA0"
       "1970-01-01T00:00:00Z\xE3\x80\x80",
       0},
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:01.999+00:00", 1},
      {"1969-12-31T23:59:59-00:00", -1},
      {"2026-01-01", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},
      {"2026-01-01T00:00:00+0100", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339_seconds(c.text), c.seconds);
  }
}

TEST(FormatUtcRfc3339, FractionOnlyAsPreciseAsTheInstant) {
  using namespace std::chrono;
  const SystemTime base{seconds{1767225600}};
  EXPECT_EQ(format_utc_rfc3339(base), "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(format_utc_rfc3339(base + milliseconds{250}), "2026-01-01T00:00:00.250+00:00");
  EXPECT_EQ(format_utc_rfc3339(base + microseconds{1}), "2026-01-01T00:00:00.000001+00:00");
  EXPECT_EQ(format_utc_rfc3339(base + nanoseconds{7}), "2026-01-01T00:00:00.000000007+00:00");
  // The quarter second is lost on the way back.
  EXPECT_EQ(parse_rfc3339_seconds(*format_utc_rfc3339(base + milliseconds{250})), 1767225600);
}

}  // namespace
}  // namespace tess::identity
