/*
 * Turns a JSON text or a parsed Json tree into one flat vector of tokens, then hands typed values
 * out of it front to back. JsonTokenSink fills the vector in both cases, so the two sources share
 * one depth limit and one set of reads. The typed reads share a single position: they check for
 * the end, check the token's type and step past it only on a match. Containers are walked with a
 * begin call and repeated next calls, which rely on the caller consuming exactly one value in
 * between. The list and record readers at the end are built on that interface and stop at the
 * first error.
 */
#include "base/json_reader.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include "base/json.h"
#include "base/json_writer.h"

namespace tess {

// Collects the tokens of one value, from nlohmann's SAX events or from a Json tree, and
// refuses nesting beyond kMaxJsonDepth.
class JsonTokenSink {
 public:
  using Tok = JsonReader::Tok;
  using Token = JsonReader::Token;

  // Keeps a reference to the reader's vector and appends to it in source order, so the sink must
  // not outlive the reader it fills.
  explicit JsonTokenSink(std::vector<Token>& tokens) : tokens_(tokens) {}

  const std::string& error() const { return error_; }

  // SAX interface of nlohmann::json.
  bool null() {
    push(Tok::kNull);
    return true;
  }
  bool boolean(bool value) {
    push(Tok::kBool).b = value;
    return true;
  }
  // The parser reports an integer written with a minus sign here and the others through
  // number_unsigned. A Json built in code may also hold a non-negative value as signed, so the
  // integer reads accept both tokens.
  bool number_integer(Json::number_integer_t value) {
    push(Tok::kInt).i = value;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    push(Tok::kUint).u = value;
    return true;
  }
  // Besides numbers with a fraction or exponent, an integer too large for 64 bits arrives here:
  // 18446744073709551616 becomes a float token, which the integer reads later refuse as a wrong
  // type.
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    push(Tok::kFloat).f = value;
    return true;
  }
  bool string(Json::string_t& value) {
    push(Tok::kString).text = std::move(value);
    return true;
  }
  // Parsing a JSON text raises no binary event, and add_value turns the binary values of a tree
  // into arrays without calling this.
  bool binary(Json::binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(Tok::kBeginObject); }
  bool key(Json::string_t& value) {
    push(Tok::kKey).text = std::move(value);
    return true;
  }
  bool end_object() { return close(Tok::kEndObject); }
  bool start_array(std::size_t) { return open(Tok::kBeginArray); }
  bool end_array() { return close(Tok::kEndArray); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Drop nlohmann's "[json.exception.parse_error.101] " tag; the rest tells line and column.
    std::string_view what = ex.what();
    const size_t tag_end = what.find("] ");
    if (!what.empty() && what.front() == '[' && tag_end != std::string_view::npos) {
      what.remove_prefix(tag_end + 2);
    }
    // error_ takes a copy, because the view points into the exception, which does not outlive the
    // parse.
    error_ = what;
    return false;
  }

  // The same tokens for a value that is already parsed.
  bool add_value(const Json& value) {
    // Walks the tree depth first, so a container's begin token, contents and end token land in the
    // order a text would give. The recursion is bounded by kMaxJsonDepth, because open refuses
    // before any child is visited.
    switch (value.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        return null();
      case Json::value_t::boolean:
        return boolean(value.get<bool>());
      case Json::value_t::number_integer:
        return number_integer(value.get<int64_t>());
      case Json::value_t::number_unsigned:
        return number_unsigned(value.get<uint64_t>());
      case Json::value_t::number_float:
        // Pushed directly, because number_float also takes the number's source text, which a tree
        // does not keep.
        push(Tok::kFloat).f = value.get<double>();
        return true;
      case Json::value_t::string:
        // Copied, where string() moves, because the tree is const and stays with the caller.
        push(Tok::kString).text = value.get_ref<const std::string&>();
        return true;
      case Json::value_t::binary:
        // Bytes become an array of unsigned integers: the bytes 1 and 255 give begin array, 1,
        // 255, end array. The array counts as one level.
        if (!open(Tok::kBeginArray)) return false;
        for (const uint8_t b : value.get_binary()) push(Tok::kUint).u = b;
        return close(Tok::kEndArray);
      case Json::value_t::array:
        if (!open(Tok::kBeginArray)) return false;
        for (const Json& element : value) {
          if (!add_value(element)) return false;
        }
        return close(Tok::kEndArray);
      case Json::value_t::object:
        if (!open(Tok::kBeginObject)) return false;
        for (auto it = value.begin(); it != value.end(); ++it) {
          push(Tok::kKey).text = it.key();
          if (!add_value(it.value())) return false;
        }
        return close(Tok::kEndObject);
    }
    return null();
  }

 private:
  Token& push(Tok type) {
    // The returned reference holds only until the next push, which may move the vector's storage,
    // so callers fill in the value at once.
    tokens_.emplace_back().type = type;
    return tokens_.back();
  }
  bool open(Tok type) {
    // Counts first and compares afterwards: level kMaxJsonDepth is still accepted and the next one
    // refused. Scalars do not pass through here and cost no level.
    if (++depth_ > kMaxJsonDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    push(type);
    return true;
  }
  bool close(Tok type) {
    --depth_;
    push(type);
    return true;
  }

  std::vector<Token>& tokens_;
  std::string error_;
  int depth_ = 0;
};

namespace {

std::string json_quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

Error end_of_input() { return Error::text("EOF while parsing a value"); }

}  // namespace

Result<JsonReader> JsonReader::from_text(std::string_view text) {
  JsonReader reader;
  JsonTokenSink sink(reader.tokens_);
  bool ok = false;
  try {
    // With strict set, anything but white space after the value is a parse error. A sink method
    // that returns false ends the parse, and its reason is then in error().
    ok = Json::sax_parse(text, &sink, Json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    // Malformed text is reported through the sink without a throw; what lands here is another
    // exception, such as a failed allocation.
    return Error::text(e.what());
  }
  if (!ok) {
    return Error::text(sink.error().empty() ? std::string("invalid JSON") : sink.error());
  }
  return reader;
}

Result<JsonReader> JsonReader::from_value(const Json& value) {
  JsonReader reader;
  JsonTokenSink sink(reader.tokens_);
  if (!sink.add_value(value)) return Error::text(sink.error());
  return reader;
}

JsonKind JsonReader::peek() const {
  // A spent reader looks like null, so a caller that must tell the two apart asks at_end first, as
  // read_record does.
  if (at_end()) return JsonKind::kNull;
  switch (tokens_[pos_].type) {
    case Tok::kNull:
      return JsonKind::kNull;
    case Tok::kBool:
      return JsonKind::kBool;
    case Tok::kInt:
    case Tok::kUint:
      return JsonKind::kInteger;
    case Tok::kFloat:
      return JsonKind::kFloat;
    case Tok::kString:
    case Tok::kKey:
      return JsonKind::kString;
    case Tok::kBeginArray:
    case Tok::kEndArray:
      return JsonKind::kArray;
    case Tok::kBeginObject:
    case Tok::kEndObject:
      return JsonKind::kObject;
  }
  return JsonKind::kNull;
}

// Names the token at pos_ for a message. It has to run before pos_ moves, or the message would
// name the token after the offending one.
std::string JsonReader::describe_next() const {
  if (at_end()) return "end of input";
  const Token& t = tokens_[pos_];
  switch (t.type) {
    case Tok::kNull:
      return "null";
    case Tok::kBool:
      return t.b ? "boolean `true`" : "boolean `false`";
    case Tok::kInt:
      return "integer `" + std::to_string(t.i) + "`";
    case Tok::kUint:
      return "integer `" + std::to_string(t.u) + "`";
    case Tok::kFloat: {
      std::string text;
      append_json_f64(text, t.f);
      return "floating point `" + text + "`";
    }
    case Tok::kString:
    case Tok::kKey:
      return "string " + json_quoted(t.text);
    case Tok::kBeginArray:
    case Tok::kEndArray:
      return "sequence";
    case Tok::kBeginObject:
    case Tok::kEndObject:
      return "map";
  }
  return "value";
}

Error JsonReader::invalid_type(std::string_view expected) const {
  std::string message = "invalid type: ";
  message.append(describe_next()).append(", expected ").append(expected);
  return Error::text(std::move(message));
}

Result<std::string> JsonReader::read_string() {
  if (at_end()) return end_of_input();
  if (tokens_[pos_].type != Tok::kString) return invalid_type("a string");
  // The text is moved out of its token, which works because pos_ only goes forward and no token is
  // read twice.
  return std::move(tokens_[pos_++].text);
}

Result<bool> JsonReader::read_bool() {
  if (at_end()) return end_of_input();
  if (tokens_[pos_].type != Tok::kBool) return invalid_type("a boolean");
  return tokens_[pos_++].b;
}

// Shared by the unsigned reads; max must fit in T, so that the final cast loses nothing. An
// integer out of range is an invalid value and any other token an invalid type: for u32,
// 4294967296 gives the first and 2.5 the second.
template <typename T>
Result<T> JsonReader::read_unsigned(std::string_view expected, uint64_t max) {
  if (at_end()) return end_of_input();
  const Token& t = tokens_[pos_];
  // The sign is tested before the cast, since -1 cast to uint64_t is 18446744073709551615 and
  // would pass as a valid u64.
  const bool in_range = (t.type == Tok::kUint && t.u <= max) ||
                        (t.type == Tok::kInt && t.i >= 0 && static_cast<uint64_t>(t.i) <= max);
  if (in_range) {
    ++pos_;
    return static_cast<T>(t.type == Tok::kUint ? t.u : static_cast<uint64_t>(t.i));
  }
  if (t.type == Tok::kUint || t.type == Tok::kInt) {
    std::string message = "invalid value: ";
    message.append(describe_next()).append(", expected ").append(expected);
    return Error::text(std::move(message));
  }
  return invalid_type(expected);
}

Result<uint32_t> JsonReader::read_u32() {
  return read_unsigned<uint32_t>("u32", std::numeric_limits<uint32_t>::max());
}

Result<uint64_t> JsonReader::read_u64() {
  return read_unsigned<uint64_t>("u64", std::numeric_limits<uint64_t>::max());
}

Result<uint64_t> JsonReader::read_usize() {
  return read_unsigned<uint64_t>("usize", std::numeric_limits<uint64_t>::max());
}

Result<int64_t> JsonReader::read_i64() {
  if (at_end()) return end_of_input();
  const Token& t = tokens_[pos_];
  if (t.type == Tok::kInt) {
    ++pos_;
    return t.i;
  }
  if (t.type == Tok::kUint) {
    // Compared as unsigned, so 9223372036854775808, one past the largest int64_t, is caught before
    // the cast.
    if (t.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Error::text("invalid value: " + describe_next() + ", expected i64");
    }
    ++pos_;
    return static_cast<int64_t>(t.u);
  }
  return invalid_type("i64");
}

Result<double> JsonReader::read_f64() {
  if (at_end()) return end_of_input();
  const Token& t = tokens_[pos_];
  // Large integers may be rounded: beyond 9007199254740992 not every integer has a double of its
  // own.
  switch (t.type) {
    case Tok::kInt:
      ++pos_;
      return static_cast<double>(t.i);
    case Tok::kUint:
      ++pos_;
      return static_cast<double>(t.u);
    case Tok::kFloat:
      ++pos_;
      return t.f;
    default:
      return invalid_type("f64");
  }
}

Result<float> JsonReader::read_f32() {
  if (at_end()) return end_of_input();
  const Token& t = tokens_[pos_];
  switch (t.type) {
    case Tok::kInt:
      ++pos_;
      return static_cast<float>(t.i);
    case Tok::kUint:
      ++pos_;
      return static_cast<float>(t.u);
    case Tok::kFloat:
      // Converting a double beyond the float range is undefined; such a value is no
      // embedding component anyway.
      if (!(std::fabs(t.f) <= static_cast<double>(FLT_MAX))) {
        // The negated comparison brings NaN here too, which a JSON text cannot express but a Json
        // tree can hold.
        return Error::text("invalid value: " + describe_next() + ", expected f32");
      }
      ++pos_;
      return static_cast<float>(t.f);
    default:
      return invalid_type("f32");
  }
}

Json JsonReader::read_any() {
  if (at_end()) return Json();
  // Steps past the token before looking at it, so that for a container next_element or next_key
  // starts at its first member.
  Token& t = tokens_[pos_++];
  switch (t.type) {
    case Tok::kNull:
      return Json();
    case Tok::kBool:
      return Json(t.b);
    case Tok::kInt:
      return Json(t.i);
    case Tok::kUint:
      return Json(t.u);
    case Tok::kFloat:
      return Json(t.f);
    case Tok::kString:
    case Tok::kKey:
      return Json(std::move(t.text));
    case Tok::kBeginArray: {
      Json array = Json::array();
      while (next_element()) array.push_back(read_any());
      return array;
    }
    case Tok::kBeginObject: {
      Json object = Json::object();
      while (auto key = next_key()) object[*key] = read_any();  // a repeated key: last wins
      return object;
    }
    case Tok::kEndArray:
    case Tok::kEndObject:
      break;
  }
  return Json();
}

void JsonReader::skip_value() {
  // A scalar leaves depth at 0 and ends the loop after one token. For [1,[2]] the depth runs 1, 1,
  // 2, 2, 1, 0, so six tokens are passed and the reader stands behind the outer array.
  int depth = 0;
  do {
    if (at_end()) return;
    const Tok type = tokens_[pos_++].type;
    if (type == Tok::kBeginArray || type == Tok::kBeginObject) ++depth;
    if (type == Tok::kEndArray || type == Tok::kEndObject) --depth;
  } while (depth > 0);
}

Status JsonReader::begin_array(std::string_view expected) {
  if (at_end()) return end_of_input();
  if (tokens_[pos_].type != Tok::kBeginArray) return invalid_type(expected);
  ++pos_;
  return ok_status();
}

bool JsonReader::next_element() {
  // Consumes nothing but the closing token; on true the element is still unread. The loop body
  // must read or skip it, or the next call reports the same element again.
  if (at_end()) return false;
  if (tokens_[pos_].type == Tok::kEndArray) {
    ++pos_;
    return false;
  }
  return true;
}

Status JsonReader::begin_object(std::string_view expected) {
  if (at_end()) return end_of_input();
  if (tokens_[pos_].type != Tok::kBeginObject) return invalid_type(expected);
  ++pos_;
  return ok_status();
}

std::optional<std::string> JsonReader::next_key() {
  if (at_end()) return std::nullopt;
  // Relies on the previous member's value having been consumed. Otherwise that value would stand
  // here, be dropped and be taken for the end of the object.
  if (tokens_[pos_].type != Tok::kKey) {
    ++pos_;  // the closing brace
    return std::nullopt;
  }
  return std::move(tokens_[pos_++].text);
}

Result<std::vector<std::string>> visit_text_seq(JsonReader& reader) {
  TESS_TRY(reader.begin_array());
  std::vector<std::string> out;
  while (reader.next_element()) {
    TESS_ASSIGN_OR_RETURN(std::string text, reader.read_string());
    out.push_back(std::move(text));
  }
  return out;
}

Result<std::vector<float>> visit_f32_seq(JsonReader& reader) {
  TESS_TRY(reader.begin_array());
  std::vector<float> out;
  while (reader.next_element()) {
    TESS_ASSIGN_OR_RETURN(float value, reader.read_f32());
    out.push_back(value);
  }
  return out;
}

Result<std::vector<std::string>> visit_text_array(const Json& value) {
  // Going through a reader gives a parsed value the same checks and messages as a stored text.
  TESS_ASSIGN_OR_RETURN(JsonReader reader, JsonReader::from_value(value));
  return visit_text_seq(reader);
}

Result<std::vector<std::string>> read_text_list(std::string_view text) {
  TESS_ASSIGN_OR_RETURN(JsonReader reader, JsonReader::from_text(text));
  return visit_text_seq(reader);
}

std::optional<size_t> match_field(std::string_view key, std::span<const RecordField> fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return std::nullopt;
}

Status read_record(JsonReader& reader, std::string_view name, std::span<const RecordField> fields,
                   const std::function<Status(size_t, JsonReader&)>& read_field) {
  // Tested first because peek answers null at the end, which would turn the end-of-input error
  // into a type error.
  if (reader.at_end()) return end_of_input();
  const JsonKind kind = reader.peek();
  if (kind == JsonKind::kObject) {
    TESS_TRY(reader.begin_object());
    std::vector<bool> seen(fields.size(), false);
    while (std::optional<std::string> key = reader.next_key()) {
      const std::optional<size_t> index = match_field(*key, fields);
      if (!index) {
        // Unknown keys are not recorded, so repeating one is no error.
        reader.skip_value();
        continue;
      }
      if (seen[*index]) return Error::text("duplicate field `" + *key + "`");
      // A key whose value is null counts as seen and goes to read_field; leaving the key out is
      // what keeps a default.
      seen[*index] = true;
      TESS_TRY(read_field(*index, reader));
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required_by_key) {
        return Error::text("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return ok_status();
  }
  if (kind == JsonKind::kArray) {
    TESS_TRY(reader.begin_array());
    for (size_t i = 0; i < fields.size(); ++i) {
      if (reader.next_element()) {
        TESS_TRY(read_field(i, reader));
        continue;
      }
      // The array ended before field i, and next_element has consumed its end. Fields from i on
      // may be optional too, so the first required one sets the reported length: with name,
      // optional mode and count, an array of one element stops at i = 1 and reports 2.
      for (size_t j = i; j < fields.size(); ++j) {
        if (fields[j].required_by_position) {
          return Error::text("invalid length " + std::to_string(j) + ", expected struct " +
                             std::string(name) + " with " + std::to_string(fields.size()) +
                             " elements");
        }
      }
      return ok_status();
    }
    if (reader.next_element()) {
      // Counts the surplus so that the message gives the real length: with three fields and five
      // elements it starts at 3, and two skipped elements make it 5.
      size_t length = fields.size();
      do {
        reader.skip_value();
        ++length;
      } while (reader.next_element());
      return Error::text("invalid length " + std::to_string(length) +
                         ", expected fewer elements in array");
    }
    return ok_status();
  }
  return reader.invalid_type("struct " + std::string(name));
}

}  // namespace tess
