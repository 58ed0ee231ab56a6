// The standard reason phrases of HTTP status codes, for error texts that name a status in
// its display form ("404 Not Found").
#pragma once

#include <string_view>

namespace tess::http {

// The phrase of every code assigned in the IANA HTTP status code registry; empty for a code
// that has none (unassigned, or reserved as unused). 418, which the registry lists as
// unused, keeps its well-known phrase.
std::string_view reason_phrase(int status);

}  // namespace tess::http
