// The JSON library of the system (nlohmann-json) and the few helpers around it that keep
// its exceptions inside: parsing returns a Result, never throws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess {

// Objects and arrays nested deeper than this are refused.
inline constexpr int kMaxJsonDepth = 128;

using Json = nlohmann::json;
// Objects with keys kept in insertion order, for records whose key order is fixed.
using OrderedJson = nlohmann::ordered_json;

// Parses one JSON document; the error is "invalid JSON: <reason>", "invalid JSON: nested
// deeper than 128 levels" for a document past kMaxJsonDepth. Copying and writing a value
// recurse once per level, so the limit holds before anything is built from the text.
Result<Json> parse_json(std::string_view text);

// Compact text. Invalid UTF-8 in strings is replaced by U+FFFD instead of throwing.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

}  // namespace tess
