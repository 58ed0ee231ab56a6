// Checked reads of tokenizer.json fields: every wrong type or missing field becomes a
// "tokenizer_json: <where> ..." error instead of an exception.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tess::indexing {

Error malformed(std::string_view what);
Error unsupported(std::string_view what);

// The member `key` of `obj`, or nullptr when `obj` is no object, the key is absent or null.
const Json* find_field(const Json& obj, std::string_view key);

// The member as a string / bool / integer; `where` names the part for the error text.
Result<std::string> string_field(const Json& obj, std::string_view key, std::string_view where);
Result<bool> bool_field(const Json& obj, std::string_view key, bool fallback,
                        std::string_view where);
Result<int64_t> int_field(const Json& obj, std::string_view key, std::string_view where);

// The "type" of a component object, e.g. "Unigram" or "Metaspace".
Result<std::string> type_of(const Json& obj, std::string_view where);

}  // namespace tess::indexing
