// RFC 3339 instants as the identity settings keep them: written in UTC with the offset
// "+00:00" and only as much fraction as the instant has; read from any RFC 3339 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace tess::identity {

// Unix seconds (floor) of an RFC 3339 date-time; surrounding white space is ignored.
std::optional<int64_t> parse_rfc3339_seconds(std::string_view text);
// "2026-01-01T00:00:00.250+00:00"; none when the year leaves 0000..9999.
std::optional<std::string> format_utc_rfc3339(SystemTime at);

}  // namespace tess::identity
