/*
 * Turns values into compact JSON text appended to a caller's string. Two free functions hold the
 * formatting rules for strings and doubles, and JsonWriter adds the punctuation around them.
 * Besides the buffer its only state is need_comma_: begin_* and key clear it, a value or a closed
 * container sets it, and before_value reads it. Whole Json trees go through write_value, which
 * calls the same writer methods, so both ways of producing output follow the same rules.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/json.h"
#include "base/utf8.h"

namespace tess {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Recurses once for each nested element, so stack use grows with the depth of the value.
template <typename J>
void write_value(JsonWriter& w, const J& value) {
  switch (value.type()) {
    case J::value_t::null:
    // JSON has no form for a discarded value; null keeps the surrounding array or object well
    // formed.
    case J::value_t::discarded:
      w.null();
      return;
    case J::value_t::boolean:
      w.boolean(value.template get<bool>());
      return;
    case J::value_t::number_integer:
      w.i64(value.template get<int64_t>());
      return;
    // Kept apart from the signed case because values above the int64_t maximum, such as
    // 18446744073709551615, do not fit there.
    case J::value_t::number_unsigned:
      w.u64(value.template get<uint64_t>());
      return;
    case J::value_t::number_float:
      w.f64(value.template get<double>());
      return;
    case J::value_t::string:
      w.str(value.template get_ref<const typename J::string_t&>());
      return;
    // JSON has no binary type, so the bytes 01 FF come out as [1,255].
    case J::value_t::binary:
      w.begin_array();
      for (const uint8_t b : value.get_binary()) w.u64(b);
      w.end_array();
      return;
    case J::value_t::array:
      w.begin_array();
      for (const auto& element : value) write_value(w, element);
      w.end_array();
      return;
    case J::value_t::object:
      w.begin_object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        w.key(it.key());
        write_value(w, it.value());
      }
      w.end_object();
      return;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Printable ASCII but the quote and the backslash goes out as it is, a run at a time.
    const size_t run_start = i;
    while (i < text.size() && text[i] >= 0x20 && text[i] != '"' && text[i] != '\\') ++i;
    out.append(text.data() + run_start, i - run_start);
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          // Control characters without a short form: for 0x1f the high digit is 1 and the low one
          // 15, which gives 001f after the backslash and u.
          if (c < 0x20) {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // seq.length covers either the valid sequence or the bad bytes that one U+FFFD replaces. The
    // loop moves on by it, so it must be at least 1.
    const Utf8Sequence seq = utf8_sequence_at(text, i);
    out.append(seq.valid ? text.substr(i, seq.length) : kReplacement);
    i += seq.length;
  }
  out.push_back('"');
}

void append_json_f64(std::string& out, double value) {
  // Tested first, since NaN and infinity have no digits to lay out and a sign before null would
  // not be JSON.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // signbit, unlike value < 0, also sees -0.0, so that sign is kept; the rest works on the
  // magnitude.
  if (std::signbit(value)) out.push_back('-');
  value = std::fabs(value);
  if (value == 0) {
    out.append("0.0");
    return;
  }
  // The shortest round-trip digits in scientific form ("d.ddde+XX"), laid out again: plain
  // decimal while the point falls within 16 digits of the first one, or up to 4 zeros after
  // it; otherwise d.ddd followed by "e" and the bare exponent.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  const std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a minus but no leading plus, so the + of e+21 is stepped over.
  const char* exp_begin = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  std::from_chars(exp_begin, exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits[0 .. point) stand before the decimal point
  // 100.0 arrives as 1e+02: digits 1, point 3, so two zeros are added and then .0. With the limit
  // of 16, 1e15 stays plain and 1e16 goes to the last branch.
  if (point >= length && point <= 16) {
    out.append(digits);
    out.append(static_cast<size_t>(point - length), '0');
    out.append(".0");
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 0.000015 has point -4: four zeros, then 15. For 1e-6 point is -5, and the exponent form is
    // used.
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    char exp_buf[8];
    const auto exp_res = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, point - 1);
    out.append(exp_buf, exp_res.ptr);
  }
}

// Sets the flag ahead of the value itself; begin_* and key clear it again for whatever comes right
// after them.
void JsonWriter::before_value() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  // The closed object is itself a value of its parent, so a following sibling needs a comma. This
  // is why one flag is enough and no stack of levels is kept.
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;  // the value follows the colon directly
  return *this;
}

JsonWriter& JsonWriter::str(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::i64(int64_t value) {
  before_value();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  return *this;
}

JsonWriter& JsonWriter::u64(uint64_t value) {
  before_value();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  return *this;
}

JsonWriter& JsonWriter::f64(double value) {
  before_value();
  append_json_f64(out_, value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_.append("null");
  return *this;
}

JsonWriter& JsonWriter::json(const Json& value) {
  write_value(*this, value);
  return *this;
}

JsonWriter& JsonWriter::json(const OrderedJson& value) {
  write_value(*this, value);
  return *this;
}

// The text must be one complete value: it is neither checked nor escaped, and the comma before it
// is placed even when it is empty.
JsonWriter& JsonWriter::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
  return *this;
}

JsonWriter& JsonWriter::opt_str(const std::optional<std::string>& text) {
  return text ? str(*text) : null();
}

JsonWriter& JsonWriter::opt_i64(const std::optional<int64_t>& value) {
  return value ? i64(*value) : null();
}

JsonWriter& JsonWriter::opt_f64(const std::optional<double>& value) {
  return value ? f64(*value) : null();
}

std::string json_text(const Json& value) {
  std::string out;
  JsonWriter(out).json(value);
  return out;
}

std::string json_text(const OrderedJson& value) {
  std::string out;
  JsonWriter(out).json(value);
  return out;
}

}  // namespace tess
