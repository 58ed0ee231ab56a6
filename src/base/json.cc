#include "base/json.h"

#include <cstring>
#include <limits>

#include "base/json_line.h"

namespace tess {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A byte that may stand inside a number or a literal (true, false, null).
bool is_scalar_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '+' || c == '.';
}

// The position just past the quote that closes the string opened before `p`, or `end`.
const char* past_string(const char* p, const char* end) {
  for (;;) {
    const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
    if (quote == nullptr) return end;
    // The quote is escaped when an odd number of backslashes stands before it.
    const char* back = quote;
    while (back > p && back[-1] == '\\') --back;
    if ((quote - back) % 2 == 0) return quote + 1;
    p = quote + 1;
  }
}

// One pass over the text before anything is built: the nesting and the number of values are
// counted with strings skipped whole, so that neither needs a callback into the parser (the
// library's parser with a callback walks the enclosing container each time an object ends).
// Syntax is left to the parser: on text that is not JSON the counts are only approximate.
Status check_shape(std::string_view text, size_t max_values) {
  const char* p = text.data();
  const char* const end = p + text.size();
  int depth = 0;
  size_t values = 0;
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      p = past_string(p + 1, end);
      const char* next = p;
      while (next < end && is_space(*next)) ++next;
      // A member name is not a value of its own.
      if (next == end || *next != ':') ++values;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxJsonDepth) {
        return Error::text("invalid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) +
                           " levels");
      }
      ++values;
      ++p;
    } else if (c == '}' || c == ']') {
      --depth;
      ++p;
    } else if (is_scalar_byte(c)) {
      ++values;
      while (p < end && is_scalar_byte(*p)) ++p;
    } else {
      ++p;
    }
    if (values > max_values) {
      return Error::text("invalid JSON: more than " + std::to_string(max_values) +
                         " values in one text");
    }
  }
  return Status();
}

Result<Json> parse_checked(std::string_view text, size_t max_values) {
  TESS_TRY(check_shape(text, max_values));
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error::text("invalid JSON: the text is not a JSON document");
  return value;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  return parse_checked(text, std::numeric_limits<size_t>::max());
}

Result<Json> parse_json_line(std::string_view text) {
  return parse_checked(text, kMaxJsonLineValues);
}

void release_json(Json& value) noexcept {
  if (auto* array = value.get_ptr<Json::array_t*>()) {
    while (!array->empty()) {
      release_json(array->back());
      array->pop_back();
    }
  } else if (auto* object = value.get_ptr<Json::object_t*>()) {
    while (!object->empty()) {
      const auto last = std::prev(object->end());
      release_json(last->second);
      object->erase(last);
    }
  }
  value = nullptr;
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tess
