// Percent-encoding of URL parts and form bodies, with upper-case hex digits. The one place
// the system builds query strings, form bodies and path segments from outside text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tess::http {

// The unreserved characters (A-Z a-z 0-9 - . _ ~) stay, every other byte becomes %XX: a
// query value.
std::string percent_encode(std::string_view text);

// One path segment: as percent_encode, and a segment of dots only ("." or "..") has its dots
// encoded too, so it can add no segment, query or fragment and is never read as a dot
// segment.
std::string encode_path_segment(std::string_view text);

// application/x-www-form-urlencoded: A-Z a-z 0-9 * - . _ stay, a space becomes "+", every
// other byte %XX.
std::string form_urlencode(std::string_view text);

// A form body: "name=value" pairs, each side form-encoded, joined by "&".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace tess::http
