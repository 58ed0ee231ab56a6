/*
 * Converts between RFC 3339 text and instants. Parsing reads fixed columns up to the seconds, then
 * skips a fraction, applies a mandatory offset and demands that nothing is left over. Formatting
 * splits the instant into day, second of day and nanoseconds, rounding down so that times before
 * 1970 come out right.
 */
#include "identity/instant.h"

#include <chrono>
#include <cstdio>

#include "base/unicode_space.h"

namespace tess::identity {
namespace {

namespace chr = std::chrono;

// Checks the range before reading, so callers may pass positions past the end. On a non-digit, out
// keeps a partial value that must not be used.
bool digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<int64_t> parse_rfc3339_seconds(std::string_view text) {
  const std::string_view s = trim_white_space(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test comes before any direct index. 20 characters is the shortest complete form,
  // such as "1970-01-01T00:00:00Z".
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  const chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                 chr::day{static_cast<unsigned>(day)}};
  // A leap second (:60) is accepted by RFC 3339 and folds into the next second.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A point needs at least one digit after it.
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    // The test order matters: the length is checked before the colon is read.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // An offset of +01:00 becomes 3600 and is subtracted below, as local time is ahead of UTC.
    offset = (s[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const int64_t days = chr::sys_days{date}.time_since_epoch().count();
  // The fraction never enters the sum, which makes the result a floor: 1969-12-31T23:59:59.5Z
  // gives -86400 + 86399 = -1.
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::optional<std::string> format_utc_rfc3339(SystemTime at) {
  const auto ns = chr::duration_cast<chr::nanoseconds>(at.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so a quarter second before 1970 gives 0 and -250000000; this
  // turns it into -1 and 750000000.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  int64_t days = secs / 86400;
  int64_t in_day = secs % 86400;
  // Likewise, second -1 becomes second 86399 of day -1.
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  const chr::year_month_day date{chr::sys_days{chr::days{days}}};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return std::nullopt;
  char head[32];
  std::snprintf(head, sizeof head, "%04d-%02u-%02uT%02d:%02d:%02d", year,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                static_cast<int>(in_day % 60));
  std::string out = head;
  // Uses the shortest of 3, 6 or 9 digits that loses nothing: 250 ms gives ".250", 1 microsecond
  // ".000001".
  if (frac != 0) {
    char tail[16];
    if (frac % 1'000'000 == 0) {
      std::snprintf(tail, sizeof tail, ".%03lld", static_cast<long long>(frac / 1'000'000));
    } else if (frac % 1000 == 0) {
      std::snprintf(tail, sizeof tail, ".%06lld", static_cast<long long>(frac / 1000));
    } else {
      std::snprintf(tail, sizeof tail, ".%09lld", static_cast<long long>(frac));
    }
    out += tail;
  }
  return out + "+00:00";
}

}  // namespace tess::identity
