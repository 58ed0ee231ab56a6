/*
 * Pins down the exact text the JSON writer gives for doubles, for string literals and for whole
 * documents built through JsonWriter or from Json values. The double and string tests reach the
 * free functions through two small helpers that start from an empty buffer. Tables of cases fix
 * the layout, and a seeded random run checks that doubles read back unchanged with no digit too
 * many.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "base/json.h"

namespace tess {
namespace {

std::string f64_text(double value) {
  std::string out;
  append_json_f64(out, value);
  return out;
}

std::string string_text(std::string_view value) {
  std::string out;
  append_json_string(out, value);
  return out;
}

TEST(JsonF64, ShortestFormKeepsPointAndBareExponent) {
  struct Case {
    double in;
    const char* want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Some cases sit on either side of a layout limit: 1e15 fills 16 digits before the point and
  // stays plain, 1e16 would need 17; 0.00001 has four zeros after the point, 1e-6 would have five.
  // 5e-324 and 1.7976931348623157e308 are the smallest positive and the largest finite double.
  const Case cases[] = {
      {100.0, "100.0"},
      {0.1, "0.1"},
      {1e21, "1e21"},
      {1e-7, "1e-7"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
      {3.0, "3.0"},
      {-1.5, "-1.5"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123.456, "123.456"},
      {12345678.9, "12345678.9"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-2.5e-300, "-2.5e-300"},
      {0.99, "0.99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(f64_text(c.in), c.want);
  }
}

TEST(JsonF64, RandomValuesReadBackExactlyWithShortestDigits) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double value;
    // Random bit patterns spread the cases over the whole exponent range and both signs; memcpy
    // moves the bits without breaking the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = f64_text(value);
    SCOPED_TRACE(text);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value);
    // As short as the library's own shortest form: count the significant digits.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    size_t lib_digits = 0;
    for (char ch : sci.substr(0, sci.find('e'))) lib_digits += (ch >= '0' && ch <= '9') ? 1 : 0;
    std::string mantissa = text.substr(0, text.find('e'));
    std::string digits;
    for (char ch : mantissa) {
      if (ch >= '0' && ch <= '9') digits.push_back(ch);
    }
    // Zeros that only place the point do not count: 0.00015 collects 000015 and is cut to 15,
    // 100.0 collects 1000 and is cut to 1.
    const size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    EXPECT_EQ(digits.size(), lib_digits);
  }
}

TEST(JsonString, EscapesOnlyWhatJsonNeeds) {
  struct Case {
    // A std::string, so that a case can hold a zero byte; that case gives its length of 7
    // explicitly.
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"line\nbreak \"quoted\" \x01", R"("line\nbreak \"quoted\" \u0001")"},
      {"\\ \b \f \r \t", R"("\\ \b \f \r \t")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"\x1f\x7f/", "\"\\u001f\x7f/\""},
      {"é 中 😀 \u2028", "\"é 中 😀 \u2028\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(string_text(c.in), c.want);
  }
}

TEST(JsonString, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The number of U+FFFD depends on valid prefixes: E4 B8 could start a character and counts once,
  // while ED cannot be followed by A0, so each of those three bytes counts alone. The literal with
  // ff is split because a b right after it would be read as another hex digit.
  const Case cases[] = {
      {"a\xff"
       "b",
       "\"a\uFFFDb\""},
      {"\xe4\xb8", "\"\uFFFD\""},                            // truncated three-byte sequence
      {"\xe4\xb8z", "\"\uFFFDz\""},                          // interrupted sequence
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},            // encoded surrogate
      {"\xc0\xaf", "\"\uFFFD\uFFFD\""},                      // overlong
      {"\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\"\U0001F600\""},                // valid four-byte sequence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(string_text(c.in), c.want);
  }
}

TEST(JsonWriter, PlacesCommasAcrossNesting) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("a").i64(-5);
  // The empty object and array check that closing a container brings back the comma for the next
  // sibling.
  w.key("b").begin_array().u64(18446744073709551615u).begin_object().end_object();
  w.begin_array().end_array().null().end_array();
  w.key("c").opt_str(std::nullopt).key("d").opt_i64(7).key("e").opt_f64(std::nullopt);
  w.key("f").boolean(false).key("g").f64(2);
  w.end_object();
  EXPECT_EQ(out, R"({"a":-5,"b":[18446744073709551615,{},[],null],"c":null,"d":7,"e":null,)"
                 R"("f":false,"g":2.0})");
}

TEST(JsonWriter, JsonValuesUseTheSameNumberAndStringRules) {
  const Json value = {{"zeta", 1e21},
                      {"alpha", Json::array({100.0, -3, 7u, nullptr, true})},
                      {"Beta", "tab\there"},
                      {"nested", {{"y", 0.1}, {"x", Json::object()}}}};
  // std::map order is ascending by byte: capitals before lower case.
  EXPECT_EQ(json_text(value),
            R"({"Beta":"tab\there","alpha":[100.0,-3,7,null,true],"nested":{"x":{},"y":0.1},)"
            R"("zeta":1e21})");

  OrderedJson ordered;
  ordered["zeta"] = 1.0;
  ordered["alpha"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(json_text(ordered), R"({"zeta":1.0,"alpha":null})");

  // Both values go through json() inside an open array, so the comma between them comes from the
  // outer writer's state.
  std::string out;
  JsonWriter w(out);
  w.begin_array().json(Json(2.5)).json(Json::array()).end_array();
  EXPECT_EQ(out, "[2.5,[]]");
}

}  // namespace
}  // namespace tess
