// The names of the JSON value types (base/json.h) without the library's definitions, for
// headers that only pass values by reference. A file that builds, reads or writes a value
// includes base/json.h itself; keeping the full library out of the widely shared headers
// keeps it out of the files that never touch JSON.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tess {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace tess
