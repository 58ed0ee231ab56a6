/*
 * Checks the timestamp texts against a fixed instant in several time zones, against an instant
 * just before the epoch, and by shape for the current time. The zone is process-wide state, so
 * each test that expects exact text sets it through a scoped guard.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tess {
namespace {

// Sets TZ for one scope and puts the earlier value back at its end, so a test does not leak its
// zone into the next.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    // localtime_r need not reread TZ by itself, so each change of the variable is followed by
    // tzset.
    tzset();
  }
  ~ScopedTz() {
    if (saved_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string saved_;
};

// 2025-03-01T06:09:05.007Z
SystemTime sample_instant() {
  return SystemTime(std::chrono::milliseconds(1740809345007LL));
}

TEST(FormatLocalIso, WritesOffsetWithAndWithoutColon) {
  struct Case {
    const char* tz;  // POSIX form: the sign is inverted, "CST-8" is eight hours east
    const char* colon;
    const char* no_colon;
  };
  const Case cases[] = {
      {"CST-8", "2025-03-01T14:09:05.007+08:00", "2025-03-01T14:09:05.007+0800"},
      {"UTC0", "2025-03-01T06:09:05.007+00:00", "2025-03-01T06:09:05.007+0000"},
      {"IST-5:30", "2025-03-01T11:39:05.007+05:30", "2025-03-01T11:39:05.007+0530"},
      {"NST3:30", "2025-03-01T02:39:05.007-03:30", "2025-03-01T02:39:05.007-0330"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    EXPECT_EQ(format_local_iso(sample_instant(), OffsetStyle::kColon), c.colon);
    EXPECT_EQ(format_local_iso(sample_instant(), OffsetStyle::kNoColon), c.no_colon);
  }
}

TEST(FormatLocalIso, KeepsMillisecondsBeforeTheEpoch) {
  ScopedTz tz("UTC0");
  EXPECT_EQ(format_local_iso(SystemTime(std::chrono::milliseconds(-1)), OffsetStyle::kColon),
            "1969-12-31T23:59:59.999+00:00");
}

TEST(NowIso, HasTheFixedShape) {
  const std::string now = now_iso();
  // 23 characters up to the milliseconds and 6 of offset make 29. The size is asserted first
  // because the indexing below relies on it.
  ASSERT_EQ(now.size(), 29u) << now;
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], '.');
  EXPECT_EQ(now[26], ':');
  EXPECT_EQ(now_outbound_iso().size(), 28u);
}

}  // namespace
}  // namespace tess
