/*
 * Looks up members of a parsed JSON object and checks their types before converting them, so a bad
 * file ends in an error value. The typed readers share one lookup, which makes an absent key and a
 * null value look alike.
 */
#include "indexing/tokenizer/json_fields.h"

#include "base/json.h"

namespace tess::indexing {

Error malformed(std::string_view what) { return Error::coded("tokenizer_json", what); }
Error unsupported(std::string_view what) { return Error::coded("tokenizer_unsupported", what); }

const Json* find_field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return nullptr;
  // Points into obj, so it is usable only while obj lives unchanged.
  return &*it;
}

Result<std::string> string_field(const Json& obj, std::string_view key, std::string_view where) {
  const Json* v = find_field(obj, key);
  if (v == nullptr) return malformed(std::string(where) + " has no \"" + std::string(key) + "\"");
  if (!v->is_string()) {
    return malformed(std::string(where) + " \"" + std::string(key) + "\" is not a string");
  }
  return v->get<std::string>();
}

Result<bool> bool_field(const Json& obj, std::string_view key, bool fallback,
                        std::string_view where) {
  const Json* v = find_field(obj, key);
  // Only an absent or null member takes the fallback; a value of another type is an error.
  if (v == nullptr) return fallback;
  if (!v->is_boolean()) {
    return malformed(std::string(where) + " \"" + std::string(key) + "\" is not a boolean");
  }
  return v->get<bool>();
}

Result<int64_t> int_field(const Json& obj, std::string_view key, std::string_view where) {
  const Json* v = find_field(obj, key);
  if (v == nullptr) return malformed(std::string(where) + " has no \"" + std::string(key) + "\"");
  // A number held as floating point, such as 3.0, is refused rather than converted.
  if (!v->is_number_integer()) {
    return malformed(std::string(where) + " \"" + std::string(key) + "\" is not an integer");
  }
  return v->get<int64_t>();
}

Result<std::string> type_of(const Json& obj, std::string_view where) {
  // Checked first because find_field returns nullptr for a non-object, which would be reported as
  // a missing "type".
  if (!obj.is_object()) return malformed(std::string(where) + " is not an object");
  return string_field(obj, "type", where);
}

}  // namespace tess::indexing
