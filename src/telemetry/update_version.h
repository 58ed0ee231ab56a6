// The version rule of the update commands: two version texts compared as sequences of
// unsigned 64-bit numbers, and the running version as the updater and the page see it.
#pragma once

#include <string>
#include <string_view>

namespace tess::telemetry {

// True when `candidate` is strictly greater than `baseline`. Each text loses its white space
// at both ends and every leading lowercase "v", then splits at ".", "-" and "+" into parts
// (empty parts included); a part of decimal digits that fits 64 bits is its value, any
// other part 0; missing positions count 0.
bool version_is_newer(std::string_view candidate, std::string_view baseline);

// The package version written as a semantic version ("0.1.19").
std::string current_version_text();

}  // namespace tess::telemetry
