/*
 * Turns JSON values into indented text appended to a string. The recursive writer and the array
 * builder call each other: an array value goes to a builder, which renders its elements through
 * the writer one level deeper. Opening brackets go where the text currently ends, children are
 * indented at `depth` + 1 and closing brackets at `depth`. The object renderer takes member values
 * as finished text, so it only sorts, quotes the keys and joins.
 */
#include "backup/pretty_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/json.h"
#include "base/json_writer.h"

namespace tess::backup {
namespace {

void indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

template <typename Int>
void append_integer(std::string& out, Int value) {
  // The longest values, -9223372036854775808 and 18446744073709551615, take 20 characters, so they
  // fit. `to_chars` writes no terminator, hence the append up to `res.ptr`.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace

void append_pretty_json(std::string& out, const Json& value, int depth) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out.append("{}");
        return;
      }
      out.append("{\n");
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.append(",\n");
        first = false;
        indent(out, depth + 1);
        append_json_string(out, it.key());
        out.append(": ");
        append_pretty_json(out, it.value(), depth + 1);
      }
      out.push_back('\n');
      indent(out, depth);
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      PrettyArray array(depth);
      for (const Json& element : value) array.add(element);
      out.append(std::move(array).finish());
      return;
    }
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      append_integer(out, value.get<int64_t>());
      return;
    // Kept apart from the signed case so that values above the int64_t maximum keep their digits.
    case Json::value_t::number_unsigned:
      append_integer(out, value.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      append_json_f64(out, value.get<double>());
      return;
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out.append("null");
      return;
  }
}

void PrettyArray::add(const Json& element) {
  // The first call writes the bracket and later calls the comma, so an element need not know
  // whether another follows.
  out_.append(empty_ ? "[\n" : ",\n");
  empty_ = false;
  indent(out_, depth_ + 1);
  append_pretty_json(out_, element, depth_ + 1);
}

std::string PrettyArray::finish() && {
  if (empty_) return "[]";
  out_.push_back('\n');
  indent(out_, depth_);
  out_.push_back(']');
  return std::move(out_);
}

std::string render_pretty_object(std::vector<std::pair<std::string, std::string>> members,
                                 int depth) {
  if (members.empty()) return "{}";
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // An estimate: 4 for the brackets and their line breaks, then per member 8 for quotes, colon,
  // space, comma, line break and one indent step. Key `a` with text `1` at depth 0 reserves 14 for
  // 12 written. Escaped keys can need more, and the string then grows.
  size_t size = 4;
  for (const auto& [key, text] : members) size += key.size() + text.size() + 8 + 2 * depth;
  std::string out;
  out.reserve(size);
  out.append("{\n");
  bool first = true;
  for (const auto& [key, text] : members) {
    if (!first) out.append(",\n");
    first = false;
    indent(out, depth + 1);
    append_json_string(out, key);
    out.append(": ");
    out.append(text);
  }
  out.push_back('\n');
  indent(out, depth);
  out.push_back('}');
  return out;
}

}  // namespace tess::backup
