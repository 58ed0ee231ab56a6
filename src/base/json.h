// The JSON library of the system (nlohmann-json) and the few helpers around it that keep
// its exceptions inside: parsing returns a Result, never throws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess {

using Json = nlohmann::json;
// Objects with keys kept in insertion order, for records whose key order is fixed.
using OrderedJson = nlohmann::ordered_json;

// Parses one JSON document; the error is "invalid JSON: <reason>".
Result<Json> parse_json(std::string_view text);

// Compact text. Invalid UTF-8 in strings is replaced by U+FFFD instead of throwing.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

}  // namespace tess
