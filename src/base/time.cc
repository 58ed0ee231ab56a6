/*
 * Turns a clock instant into local ISO text: the instant is split into seconds and milliseconds,
 * localtime_r gives the calendar fields and the zone offset, and snprintf joins them. The two
 * functions for the current time differ in the offset style they pass.
 */
#include "base/time.h"

#include <cstdio>
#include <ctime>

namespace tess {

std::string format_local_iso(SystemTime at, OffsetStyle style) {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
  // Floor division, so instants before the epoch keep a millisecond part in 0..999.
  int64_t secs = ms / 1000;
  int64_t millis = ms % 1000;
  // At -1 ms the division gives 0 s and -1 ms; the correction makes it -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    secs -= 1;
  }
  const time_t t = static_cast<time_t>(secs);
  struct tm local {};
  localtime_r(&t, &local);

  const long offset_min = local.tm_gmtoff / 60;
  const char sign = offset_min < 0 ? '-' : '+';
  // The sign is printed apart, so both parts must be positive: -210 minutes gives '-', 210 / 60 =
  // 3 and 210 % 60 = 30.
  const long abs_min = offset_min < 0 ? -offset_min : offset_min;

  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld%s%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(millis), sign, abs_min / 60,
                style == OffsetStyle::kColon ? ":" : "", abs_min % 60);
  return buf;
}

std::string now_iso() {
  return format_local_iso(std::chrono::system_clock::now(), OffsetStyle::kColon);
}

std::string now_outbound_iso() {
  return format_local_iso(std::chrono::system_clock::now(), OffsetStyle::kNoColon);
}

int64_t unix_millis(SystemTime at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace tess
