// A one-pass pull reader over one JSON text held in memory, for the backup reader: it fills
// records while it scans, builds no tree, and every error names where it stopped
// ("missing field `name` at line 3 column 5"). White space is space, tab, line feed and
// carriage return only; nesting deeper than kMaxBackupJsonDepth is refused.
//
// It stands beside the system's JSON pull reader (base/json_reader.h) on purpose: that reader
// works on tokens with no place in the text (it also reads already parsed values), while the
// backup format's error texts carry the line and column of the failing byte, and a backup of
// a large knowledge base is read without holding a token for every value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::backup {

inline constexpr int kMaxBackupJsonDepth = 128;

// Reads values front to back. A failed read leaves the position unspecified: callers stop at
// the first error. The text must outlive the cursor.
class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  // Typed reads of the next value. A value of another JSON type fails with "invalid type:
  // {found}, expected {expected}"; an integer out of range with "invalid value: ...".
  Result<std::string> read_string();                     // "a string"
  Result<std::optional<std::string>> read_opt_string();  // null or "a string"
  Result<int64_t> read_i64();                            // integer literal only, "i64"
  Result<std::optional<int64_t>> read_opt_i64();         // null or "i64"
  Result<uint32_t> read_u32();                           // integer literal only, "u32"
  Result<bool> read_bool();                              // "a boolean"
  // Scans one well-formed value of any type and depth without keeping it.
  Status skip_value();

  // Records: the next value must be an object or an array; the error otherwise is the
  // invalid-type error with `expected`.
  enum class Container { kObject, kArray };
  Result<Container> begin_record(std::string_view expected);
  // Lists: the next value must be an array ("a sequence").
  Status begin_list();

  // Inside an object: the next key (its colon consumed), or nothing once the closing brace
  // has been consumed.
  Result<std::optional<std::string>> next_key();
  // Inside an array: true when another element follows, false once the closing bracket has
  // been consumed.
  Result<bool> next_element();

  // After the top-level value: only white space may follow ("trailing characters").
  Status finish();

  // `message` followed by " at line {} column {}" for the byte last consumed.
  Error error_here(std::string_view message) const;
  // The same for the next byte, not yet consumed.
  Error error_at_next(std::string_view message) const;
  // The same for the first `consumed` bytes of the text.
  Error error_at(std::string_view message, size_t consumed) const;

 private:
  struct Number {
    enum class Kind { kUnsigned, kNegative, kFloat } kind = Kind::kUnsigned;
    uint64_t magnitude = 0;  // kUnsigned: the value; kNegative: its absolute value
    double real = 0;         // kFloat
  };

  void skip_space();
  bool at_end() const { return pos_ >= text_.size(); }
  char peek_byte() const { return text_[pos_]; }

  Status parse_string(std::string* out);
  Status parse_hex4(uint32_t& unit);
  Result<Number> parse_number();
  Status parse_literal(std::string_view word);
  Status open_container();
  void close_container();
  // Parses the next value (which must not be a container) to describe it, or names the
  // container, then returns the invalid-type error. A syntax error wins over the type error.
  Error invalid_type(std::string_view expected);
  static std::string describe_number(const Number& number);

  std::string_view text_;
  size_t pos_ = 0;
  // One flag per open container: whether its first member is still to come.
  std::vector<bool> first_;
};

}  // namespace tess::backup
