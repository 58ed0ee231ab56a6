// The timestamp texts of the system, all from one place. Every time column holds
// `now_iso()`: local time with milliseconds and a colon-separated offset, for example
// 2025-03-01T14:05:09.123+08:00. The outbound request log writes the offset without the
// colon (2025-03-01T14:05:09.123+0800).
#pragma once

#include <chrono>
#include <string>

namespace tess {

using SystemTime = std::chrono::system_clock::time_point;

enum class OffsetStyle { kColon, kNoColon };

// Formats `at` in the process's local time zone (TZ is honoured).
std::string format_local_iso(SystemTime at, OffsetStyle style);

std::string now_iso();
std::string now_outbound_iso();

// Milliseconds since the Unix epoch, for durations and expiry checks.
int64_t unix_millis(SystemTime at);

}  // namespace tess
