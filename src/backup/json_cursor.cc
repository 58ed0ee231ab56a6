/*
 * Reads JSON text by pulling: the caller asks for the next key, element or value, and no tree is
 * built. Position pos_ only moves forward, and first_ holds one flag per open container, so its
 * size is the nesting depth. A container is opened by begin_record, begin_list or skip_value; then
 * next_key or next_element is called until it reports the end, which also closes the container,
 * with exactly one value read or skipped after each key or element. finish comes last. Errors
 * carry a line and column worked out from the position at which reading stopped.
 */
#include "backup/json_cursor.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "base/json_writer.h"
#include "base/utf8.h"

namespace tess::backup {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string typed_message(std::string_view head, std::string_view found,
                          std::string_view expected) {
  std::string message(head);
  message.append(found).append(", expected ").append(expected);
  return message;
}

constexpr std::string_view kEofValue = "EOF while parsing a value";

}  // namespace

Error JsonCursor::error_at(std::string_view message, size_t consumed) const {
  if (consumed > text_.size()) consumed = text_.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < consumed; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(message);
  out.append(" at line ")
      .append(std::to_string(line))
      .append(" column ")
      .append(std::to_string(consumed - line_start));
  return Error::text(std::move(out));
}

Error JsonCursor::error_here(std::string_view message) const { return error_at(message, pos_); }

Error JsonCursor::error_at_next(std::string_view message) const {
  return error_at(message, pos_ + 1);
}

void JsonCursor::skip_space() {
  while (!at_end()) {
    const char c = peek_byte();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Reads four hex digits in either case and leaves the position after them: `00e9` gives 14 * 16 +
// 9 = 233. Four digits make at most 0xFFFF, so `unit` cannot overflow.
Status JsonCursor::parse_hex4(uint32_t& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return error_here("EOF while parsing a string");
    const char c = peek_byte();
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return error_at_next("invalid escape");
    }
    unit = unit * 16 + digit;
    ++pos_;
  }
  return ok_status();
}

// Called after the opening quotation mark. `out` may be null when the text is only skipped.
Status JsonCursor::parse_string(std::string* out) {
  // Each round copies a run of ordinary bytes in one piece, then deals with the byte that ended
  // it: a quotation mark, a backslash or a control character.
  while (true) {
    const size_t run_start = pos_;
    while (!at_end()) {
      // Unsigned, because bytes of 0x80 and above would be negative in a signed char and pass as
      // control characters.
      const unsigned char c = static_cast<unsigned char>(peek_byte());
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (out != nullptr) out->append(text_.substr(run_start, pos_ - run_start));
    if (at_end()) return error_here("EOF while parsing a string");
    const char c = peek_byte();
    if (c == '"') {
      ++pos_;
      return ok_status();
    }
    if (c != '\\') {
      return error_at_next("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++pos_;
    if (at_end()) return error_here("EOF while parsing a string");
    const char escape = peek_byte();
    // Moves past the escape letter before it is judged, so an invalid one is included in the
    // reported column.
    ++pos_;
    char plain = 0;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        plain = escape;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        uint32_t unit = 0;
        TESS_TRY(parse_hex4(unit));
        uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return error_here("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          uint32_t low = 0;
          TESS_TRY(parse_hex4(low));
          if (low < 0xDC00 || low > 0xDFFF) {
            return error_here("lone leading surrogate in hex escape");
          }
          cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          return error_here("lone trailing surrogate in hex escape");
        }
        if (out != nullptr) append_utf8(*out, cp);
        // Continues the outer loop, as the code point is already appended and `plain` must not be.
        continue;
      }
      default:
        return error_here("invalid escape");
    }
    if (out != nullptr) out->push_back(plain);
  }
}

// The caller has made sure that the next byte is a minus sign or a digit. Integers keep sign and
// magnitude apart; a dot, an exponent or a magnitude that does not fit makes the number a float,
// so `2.0` and `2e0` are no integers.
Result<JsonCursor::Number> JsonCursor::parse_number() {
  const size_t start = pos_;
  Number number;
  const bool negative = peek_byte() == '-';
  if (negative) ++pos_;
  if (at_end()) return error_here(kEofValue);
  bool overflow = false;
  // A zero may not be followed by a digit, so `01` is refused while `0` and `0.5` pass.
  if (peek_byte() == '0') {
    ++pos_;
    if (!at_end() && is_digit(peek_byte())) return error_at_next("invalid number");
  } else if (is_digit(peek_byte())) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    while (!at_end() && is_digit(peek_byte())) {
      const auto digit = static_cast<uint64_t>(peek_byte() - '0');
      // Tests whether magnitude * 10 + digit fits without computing it. After 1844674407370955161
      // a digit 5 reaches the largest uint64 and passes, a 6 does not. `overflow` then stays set,
      // and the digits are still consumed because the conversion below needs the whole number.
      if (number.magnitude > (kMax - digit) / 10) {
        overflow = true;
      } else {
        number.magnitude = number.magnitude * 10 + digit;
      }
      ++pos_;
    }
  } else {
    return error_at_next("invalid number");
  }
  bool fractional = false;
  if (!at_end() && peek_byte() == '.') {
    ++pos_;
    if (at_end()) return error_here(kEofValue);
    if (!is_digit(peek_byte())) return error_at_next("invalid number");
    while (!at_end() && is_digit(peek_byte())) ++pos_;
    fractional = true;
  }
  if (!at_end() && (peek_byte() == 'e' || peek_byte() == 'E')) {
    ++pos_;
    if (!at_end() && (peek_byte() == '+' || peek_byte() == '-')) ++pos_;
    if (at_end()) return error_here(kEofValue);
    if (!is_digit(peek_byte())) return error_at_next("invalid number");
    while (!at_end() && is_digit(peek_byte())) ++pos_;
    fractional = true;
  }
  // The magnitude of the lowest int64. `-9223372036854775808` is still an integer; one further
  // down becomes a float.
  constexpr uint64_t kNegativeLimit = uint64_t{1} << 63;
  if (fractional || overflow || (negative && number.magnitude > kNegativeLimit)) {
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Converts the whole text again from the sign on, since the digits gathered so far lack the
    // fraction and exponent. A value such as `1e400` is beyond a double and refused.
    const auto parsed = std::from_chars(first, last, number.real);
    if (parsed.ec == std::errc::result_out_of_range) return error_here("number out of range");
    if (parsed.ec != std::errc() || parsed.ptr != last) return error_here("invalid number");
    number.kind = Number::Kind::kFloat;
    return number;
  }
  number.kind = negative ? Number::Kind::kNegative : Number::Kind::kUnsigned;
  return number;
}

std::string JsonCursor::describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::kUnsigned:
      return "integer `" + std::to_string(number.magnitude) + "`";
    case Number::Kind::kNegative:
      return number.magnitude == 0 ? std::string("integer `0`")
                                   : "integer `-" + std::to_string(number.magnitude) + "`";
    case Number::Kind::kFloat: {
      std::string text;
      append_json_f64(text, number.real);
      return "floating point `" + text + "`";
    }
  }
  return "number";
}

Status JsonCursor::parse_literal(std::string_view word) {
  // Compared byte by byte so the error points at the first wrong one. What follows the word is
  // left to the next call: `nullx` fails there, at the `x`.
  for (const char c : word) {
    if (at_end()) return error_here(kEofValue);
    if (peek_byte() != c) return error_at_next("expected ident");
    ++pos_;
  }
  return ok_status();
}

Status JsonCursor::open_container() {
  // The check comes before the push, so the depth stays within the limit, and with it the
  // recursion of skip_value. The new flag is true until a key or element has been met, which tells
  // the next calls not to want a comma.
  if (first_.size() >= static_cast<size_t>(kMaxBackupJsonDepth)) {
    return error_at_next("recursion limit exceeded");
  }
  ++pos_;
  first_.push_back(true);
  return ok_status();
}

void JsonCursor::close_container() {
  ++pos_;
  first_.pop_back();
}

// Names the value found in place of the expected one. Scalars are parsed to the end first, so the
// column is that of their last byte, and a malformed one yields its own syntax error. For a list
// or object only the opening bracket is counted. The caller has skipped white space.
Error JsonCursor::invalid_type(std::string_view expected) {
  constexpr std::string_view kHead = "invalid type: ";
  if (at_end()) return error_here(kEofValue);
  std::string found;
  switch (peek_byte()) {
    case 'n': {
      Status status = parse_literal("null");
      if (!status.ok()) return std::move(status).error();
      found = "null";
      break;
    }
    case 't': {
      Status status = parse_literal("true");
      if (!status.ok()) return std::move(status).error();
      found = "boolean `true`";
      break;
    }
    case 'f': {
      Status status = parse_literal("false");
      if (!status.ok()) return std::move(status).error();
      found = "boolean `false`";
      break;
    }
    case '"': {
      ++pos_;
      std::string text;
      Status status = parse_string(&text);
      if (!status.ok()) return std::move(status).error();
      found = "string ";
      append_json_string(found, text);
      break;
    }
    case '[':
      return error_at_next(typed_message(kHead, "sequence", expected));
    case '{':
      return error_at_next(typed_message(kHead, "map", expected));
    default: {
      if (peek_byte() != '-' && !is_digit(peek_byte())) return error_at_next("expected value");
      Result<Number> number = parse_number();
      if (!number.ok()) return std::move(number).error();
      found = describe_number(*number);
      break;
    }
  }
  return error_here(typed_message(kHead, found, expected));
}

Result<std::string> JsonCursor::read_string() {
  skip_space();
  if (at_end()) return error_here(kEofValue);
  if (peek_byte() != '"') return invalid_type("a string");
  ++pos_;
  std::string out;
  TESS_TRY(parse_string(&out));
  return out;
}

Result<std::optional<std::string>> JsonCursor::read_opt_string() {
  skip_space();
  if (!at_end() && peek_byte() == 'n') {
    TESS_TRY(parse_literal("null"));
    return std::optional<std::string>();
  }
  TESS_ASSIGN_OR_RETURN(std::string text, read_string());
  return std::optional<std::string>(std::move(text));
}

Result<int64_t> JsonCursor::read_i64() {
  skip_space();
  if (at_end()) return error_here(kEofValue);
  if (peek_byte() != '-' && !is_digit(peek_byte())) return invalid_type("i64");
  TESS_ASSIGN_OR_RETURN(const Number number, parse_number());
  switch (number.kind) {
    case Number::Kind::kUnsigned:
      if (number.magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return error_here(typed_message("invalid value: ", describe_number(number), "i64"));
      }
      return static_cast<int64_t>(number.magnitude);
    case Number::Kind::kNegative:
      // The magnitude is at most 2^63 here; 0 - m in unsigned arithmetic is its two's
      // complement, which is the negative value.
      return static_cast<int64_t>(uint64_t{0} - number.magnitude);
    case Number::Kind::kFloat:
      break;
  }
  // Also reached by integers beyond 64 bits, which parse_number turns into floats;
  // 9223372036854775808 still fits its magnitude and is an invalid value instead.
  return error_here(typed_message("invalid type: ", describe_number(number), "i64"));
}

Result<std::optional<int64_t>> JsonCursor::read_opt_i64() {
  skip_space();
  if (!at_end() && peek_byte() == 'n') {
    TESS_TRY(parse_literal("null"));
    return std::optional<int64_t>();
  }
  TESS_ASSIGN_OR_RETURN(const int64_t value, read_i64());
  return std::optional<int64_t>(value);
}

Result<uint32_t> JsonCursor::read_u32() {
  skip_space();
  if (at_end()) return error_here(kEofValue);
  if (peek_byte() != '-' && !is_digit(peek_byte())) return invalid_type("u32");
  TESS_ASSIGN_OR_RETURN(const Number number, parse_number());
  switch (number.kind) {
    case Number::Kind::kUnsigned:
      if (number.magnitude <= std::numeric_limits<uint32_t>::max()) {
        return static_cast<uint32_t>(number.magnitude);
      }
      return error_here(typed_message("invalid value: ", describe_number(number), "u32"));
    case Number::Kind::kNegative:
      // `-0` is a valid zero, while `-1` is out of range.
      if (number.magnitude == 0) return uint32_t{0};
      return error_here(typed_message("invalid value: ", describe_number(number), "u32"));
    case Number::Kind::kFloat:
      break;
  }
  return error_here(typed_message("invalid type: ", describe_number(number), "u32"));
}

Result<bool> JsonCursor::read_bool() {
  skip_space();
  if (at_end()) return error_here(kEofValue);
  if (peek_byte() == 't') {
    TESS_TRY(parse_literal("true"));
    return true;
  }
  if (peek_byte() == 'f') {
    TESS_TRY(parse_literal("false"));
    return false;
  }
  return invalid_type("a boolean");
}

// Skipped text is still parsed in full, so a malformed value under an undeclared key fails the
// read. Repeated keys are not compared here.
Status JsonCursor::skip_value() {
  skip_space();
  if (at_end()) return error_here(kEofValue);
  switch (peek_byte()) {
    case 'n':
      return parse_literal("null");
    case 't':
      return parse_literal("true");
    case 'f':
      return parse_literal("false");
    case '"':
      ++pos_;
      return parse_string(nullptr);
    case '[':
      TESS_TRY(open_container());
      while (true) {
        TESS_ASSIGN_OR_RETURN(const bool more, next_element());
        if (!more) return ok_status();
        TESS_TRY(skip_value());
      }
    case '{':
      TESS_TRY(open_container());
      while (true) {
        TESS_ASSIGN_OR_RETURN(const std::optional<std::string> key, next_key());
        if (!key) return ok_status();
        TESS_TRY(skip_value());
      }
    default: {
      if (peek_byte() != '-' && !is_digit(peek_byte())) return error_at_next("expected value");
      Result<Number> number = parse_number();
      if (!number.ok()) return std::move(number).error();
      return ok_status();
    }
  }
}

Result<JsonCursor::Container> JsonCursor::begin_record(std::string_view expected) {
  skip_space();
  if (at_end()) return error_here(kEofValue);
  if (peek_byte() == '{') {
    TESS_TRY(open_container());
    return Container::kObject;
  }
  if (peek_byte() == '[') {
    TESS_TRY(open_container());
    return Container::kArray;
  }
  return invalid_type(expected);
}

Status JsonCursor::begin_list() {
  skip_space();
  if (at_end()) return error_here(kEofValue);
  if (peek_byte() != '[') return invalid_type("a sequence");
  return open_container();
}

// Returns no value once the object is closed. Otherwise the position is after the colon, and the
// caller must read or skip the value before calling again.
Result<std::optional<std::string>> JsonCursor::next_key() {
  skip_space();
  if (at_end()) return error_here("EOF while parsing an object");
  if (peek_byte() == '}') {
    close_container();
    return std::optional<std::string>();
  }
  // A comma is wanted only after the first member. It is consumed before the second look for `}`,
  // which is how `{"a":1,}` is told from a closed object.
  if (!first_.back()) {
    if (peek_byte() != ',') return error_at_next("expected `,` or `}`");
    ++pos_;
    skip_space();
    if (at_end()) return error_here(kEofValue);
    if (peek_byte() == '}') return error_at_next("trailing comma");
  }
  if (peek_byte() != '"') return error_at_next("key must be a string");
  ++pos_;
  std::string key;
  TESS_TRY(parse_string(&key));
  skip_space();
  if (at_end()) return error_here("EOF while parsing an object");
  if (peek_byte() != ':') return error_at_next("expected `:`");
  ++pos_;
  // Containers inside the value push and pop their own flags, so back() is this object's flag
  // again at the next call.
  first_.back() = false;
  return std::optional<std::string>(std::move(key));
}

// Stops before the element, whose own reader judges it: `[,1]` passes here and fails as `expected
// value` there.
Result<bool> JsonCursor::next_element() {
  skip_space();
  if (at_end()) return error_here("EOF while parsing a list");
  if (peek_byte() == ']') {
    close_container();
    return false;
  }
  if (!first_.back()) {
    if (peek_byte() != ',') return error_at_next("expected `,` or `]`");
    ++pos_;
    skip_space();
    if (at_end()) return error_here(kEofValue);
    if (peek_byte() == ']') return error_at_next("trailing comma");
  }
  first_.back() = false;
  return true;
}

Status JsonCursor::finish() {
  skip_space();
  if (!at_end()) return error_at_next("trailing characters");
  return ok_status();
}

}  // namespace tess::backup
