// The pull reader that turns JSON into the program's values: one JSON value (a stored text
// or an already parsed Json) read front to back, typed reads with the JSON reader's messages
// ("invalid type: integer `1`, expected a string"), all-or-nothing list readers, and records
// read by key or by position. Command arguments are read through it by `ArgReader`
// (base/args.h). The backup reader has its own cursor (backup/json_cursor.h) for the reason
// given there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tess {

enum class JsonKind { kNull, kBool, kInteger, kFloat, kString, kArray, kObject };

// Reads one JSON value front to back. Every read consumes exactly the value it reads; a
// failed read leaves the position unspecified, so callers stop at the first error. Object
// members come in the order of the source: text order for a text (repeated keys included),
// ascending key order for a Json.
class JsonReader {
 public:
  // One value with only JSON white space around it. Errors: the parser's message for
  // malformed text or text after the value, "recursion limit exceeded" past 128 levels.
  static Result<JsonReader> from_text(std::string_view text);
  // Fails only with "recursion limit exceeded" past 128 levels.
  static Result<JsonReader> from_value(const Json& value);

  bool at_end() const { return pos_ >= tokens_.size(); }
  // The kind of the next value; only valid where a value is expected.
  JsonKind peek() const;

  Result<std::string> read_string();  // "a string"
  Result<bool> read_bool();           // "a boolean"
  Result<uint32_t> read_u32();        // "u32"
  Result<uint64_t> read_u64();        // "u64"
  Result<uint64_t> read_usize();      // "usize"
  Result<int64_t> read_i64();         // "i64"
  Result<double> read_f64();          // "f64"; integers are converted
  Result<float> read_f32();           // "f32"; a value beyond the float range is refused
  Json read_any();
  void skip_value();

  // Arrays: begin_array, then `while (next_element()) read one value;`.
  Status begin_array(std::string_view expected = "a sequence");
  bool next_element();
  // Objects: begin_object, then `while (auto key = next_key()) read its value;`.
  Status begin_object(std::string_view expected = "a map");
  std::optional<std::string> next_key();

  // "invalid type: {what the next value is}, expected {expected}"; consumes nothing.
  Error invalid_type(std::string_view expected) const;

 private:
  enum class Tok : uint8_t {
    kNull,
    kBool,
    kInt,
    kUint,
    kFloat,
    kString,
    kKey,
    kBeginObject,
    kEndObject,
    kBeginArray,
    kEndArray
  };
  struct Token {
    Tok type = Tok::kNull;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    std::string text;
  };
  friend class JsonTokenSink;

  std::string describe_next() const;
  template <typename T>
  Result<T> read_unsigned(std::string_view expected, uint64_t max);

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

// Reads a list: every element must read, or the whole list is an error.
Result<std::vector<std::string>> visit_text_seq(JsonReader& reader);
Result<std::vector<float>> visit_f32_seq(JsonReader& reader);
// A command argument that must be an array of strings ("a sequence" of "a string").
Result<std::vector<std::string>> visit_text_array(const Json& value);
// A stored text that holds one array of strings (for example the chunk ids of a trace).
Result<std::vector<std::string>> read_text_list(std::string_view text);

// One field of a record read by `read_record`. A field may be left out of an object when
// `by_key` is false, and an array may end before it when `by_position` is false; it then
// keeps the value the record was built with.
struct RecordField {
  std::string_view key;
  bool required_by_key = true;
  bool required_by_position = true;
};

// The position of `key` in `fields`, compared byte for byte; none means the key is ignored.
std::optional<size_t> match_field(std::string_view key, std::span<const RecordField> fields);

// Reads one record given as an object (keys matched exactly, other keys skipped with their
// values) or as an array holding the fields in declared order; `read_field(i, reader)` reads
// the value of field i. Errors: "invalid type: ..., expected struct {name}", "duplicate field
// `{key}`", "missing field `{key}`" (the first in declared order), "invalid length {i},
// expected struct {name} with {n} elements" and "invalid length {len}, expected fewer
// elements in array", or the error of `read_field`.
Status read_record(JsonReader& reader, std::string_view name, std::span<const RecordField> fields,
                   const std::function<Status(size_t, JsonReader&)>& read_field);

}  // namespace tess
