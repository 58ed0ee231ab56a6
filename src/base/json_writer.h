// Compact JSON written straight into a text buffer: the form of every command answer and
// of the JSON the system stores. Keys come out in the order they are written; floats in
// their shortest round-trip form with ".0" kept for integral values; non-finite as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace tess {

// Appends values to `out` and places the commas itself. The caller keeps the nesting
// balanced (every begin_* has its end_*, every key is followed by one value); the writer
// does not check it. Writing cannot fail.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& str(std::string_view text);
  JsonWriter& i64(int64_t value);
  JsonWriter& u64(uint64_t value);
  JsonWriter& f64(double value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // Objects of a Json are written in its (ascending byte) key order, those of an
  // OrderedJson in insertion order; strings and numbers follow the same rules as above.
  JsonWriter& json(const Json& value);
  JsonWriter& json(const OrderedJson& value);
  // One value already in compact JSON text (json_text below), written as it is.
  JsonWriter& raw(std::string_view json_text);

  // Absent values are written as null.
  JsonWriter& opt_str(const std::optional<std::string>& text);
  JsonWriter& opt_i64(const std::optional<int64_t>& value);
  JsonWriter& opt_f64(const std::optional<double>& value);

 private:
  void before_value();

  std::string& out_;
  bool need_comma_ = false;
};

// A JSON string literal. Bytes that are not valid UTF-8 become U+FFFD, one per maximal
// invalid subsequence, so the output is always valid JSON text.
void append_json_string(std::string& out, std::string_view text);
// Shortest round-trip decimal: 100.0, 0.1, 1e21, 1e-7, -0.0; null when not finite.
void append_json_f64(std::string& out, double value);

// A whole value as compact text with the rules above.
std::string json_text(const Json& value);
std::string json_text(const OrderedJson& value);

}  // namespace tess
