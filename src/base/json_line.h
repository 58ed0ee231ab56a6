// JSON from a peer, line by line: a bound on the values of one line, and the freeing of a
// parsed value that never allocates.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/json.h"

namespace tess {

// A line a peer sends (a request of the host, a call of the page) holds at most this many
// values (objects, arrays, strings, numbers, literals; member names are not counted): each
// value costs tens of bytes once built, whatever its length in the text.
inline constexpr size_t kMaxJsonLineValues = 1'000'000;

// parse_json for one line from a peer, which is also refused with "invalid JSON: more than
// 1000000 values in one text" past kMaxJsonLineValues.
Result<Json> parse_json_line(std::string_view text);

// Frees what the value holds, member by member, depth first, without allocating: the
// library's own teardown first gathers the members of the largest container in a new list,
// which can fail, and a failure inside a destructor ends the process. Leaves null.
void release_json(Json& value) noexcept;

// Releases a value (release_json) when the scope that parsed it ends, whichever way.
class JsonReleaseAtExit {
 public:
  explicit JsonReleaseAtExit(Json& value) : value_(value) {}
  ~JsonReleaseAtExit() { release_json(value_); }
  JsonReleaseAtExit(const JsonReleaseAtExit&) = delete;
  JsonReleaseAtExit& operator=(const JsonReleaseAtExit&) = delete;

 private:
  Json& value_;
};

}  // namespace tess
