/*
 * Checks the JSON reader mostly through tables of inputs and exact outcomes. Helpers fold a read
 * into one string, either "ok:" with the value or the error's message, so success and failure fit
 * in the same column. The tests go from single typed reads at their range limits, through the
 * whole-text and nesting rules, to lists and records built on top of them. Apart from parse
 * errors, where only the start is compared, messages are spelled out in full, so a change of
 * wording in the reader shows up here.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "base/testing/json_value.h"

namespace tess {
namespace {

using testing::json_value;

// The innermost array is empty, so the nesting is exactly depth levels: 3 gives [[[]]].
std::string nested_arrays(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

// Reads `text` with `read` and renders the outcome as "ok:<value>" or the error text.
std::string outcome(std::string_view text, const std::function<std::string(JsonReader&)>& read) {
  // A text that does not parse ends here with the parser's message, and read is not called.
  Result<JsonReader> reader = JsonReader::from_text(text);
  if (!reader.ok()) return reader.error().message();
  return read(*reader);
}

using testing::show;

TEST(JsonReader, TypedReadsAcceptOnlyTheirKind) {
  using Read = std::function<std::string(JsonReader&)>;
  // Named objects, because the table below stores pointers to them and they must live through the
  // loop.
  const Read u32 = [](JsonReader& r) { return show(r.read_u32()); };
  const Read i64 = [](JsonReader& r) { return show(r.read_i64()); };
  const Read usize = [](JsonReader& r) { return show(r.read_usize()); };
  const Read f64 = [](JsonReader& r) { return show(r.read_f64()); };
  const Read f32 = [](JsonReader& r) { return show(r.read_f32()); };
  const Read flag = [](JsonReader& r) { return show(r.read_bool()); };
  const Read text = [](JsonReader& r) { return show(r.read_string()); };
  struct Case {
    const char* json;
    const Read* read;
    const char* want;
  };
  // Rows sit on both sides of each limit: 4294967295 is the largest u32, and 4294967296 is still
  // an integer, hence an invalid value. 3.0 and 1e2 are whole numbers but are written as floats,
  // hence an invalid type. 18446744073709551616 exceeds 64 bits, so the parser delivers it as a
  // float and usize reports a type error. 16777217 has no float of its own and rounds to 16777216.
  const Case cases[] = {
      {"0", &u32, "ok:0"},
      {"4294967295", &u32, "ok:4294967295"},
      {"4294967296", &u32, "invalid value: integer `4294967296`, expected u32"},
      {"-1", &u32, "invalid value: integer `-1`, expected u32"},
      {"2.5", &u32, "invalid type: floating point `2.5`, expected u32"},
      {"3.0", &u32, "invalid type: floating point `3.0`, expected u32"},
      {"1e2", &u32, "invalid type: floating point `100.0`, expected u32"},
      {"\"100\"", &u32, "invalid type: string \"100\", expected u32"},
      {"true", &u32, "invalid type: boolean `true`, expected u32"},
      {"null", &u32, "invalid type: null, expected u32"},
      {"[]", &u32, "invalid type: sequence, expected u32"},
      {"{}", &u32, "invalid type: map, expected u32"},
      {"-9223372036854775808", &i64, "ok:-9223372036854775808"},
      {"9223372036854775807", &i64, "ok:9223372036854775807"},
      {"9223372036854775808", &i64, "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.5", &i64, "invalid type: floating point `1.5`, expected i64"},
      {"-5", &i64, "ok:-5"},
      {"0", &usize, "ok:0"},
      {"18446744073709551615", &usize, "ok:18446744073709551615"},
      {"18446744073709551616", &usize,
       "invalid type: floating point `1.8446744073709552e19`, expected usize"},
      {"-3", &usize, "invalid value: integer `-3`, expected usize"},
      {"1", &f64, "ok:1.000000"},
      {"-2.5", &f64, "ok:-2.500000"},
      {"\"1\"", &f64, "invalid type: string \"1\", expected f64"},
      {"16777217", &f32, "ok:16777216.000000"},
      {"1e300", &f32, "invalid value: floating point `1e300`, expected f32"},
      {"true", &flag, "ok:1"},
      {"1", &flag, "invalid type: integer `1`, expected a boolean"},
      {"\"a\\nb\"", &text, "ok:a\nb"},
      {"1", &text, "invalid type: integer `1`, expected a string"},
      {"null", &text, "invalid type: null, expected a string"},
      {"\"q\\\"\"", &u32, "invalid type: string \"q\\\"\", expected u32"},
  };
  for (const Case& c : cases) {
    // The rows share one assertion, so the trace tells which input failed.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(c.json, *c.read), c.want);
  }
}

TEST(JsonReader, WholeTextOnlyWithWhiteSpaceAround) {
  EXPECT_TRUE(JsonReader::from_text(" \t\r\n[\"a\"] \n").ok());
  // The first rows hold a complete array followed by something else; the others are empty, cut
  // short or malformed, the last one by a byte that is not valid UTF-8.
  for (const char* bad : {"[\"a\"] x", "[\"a\"],", "[\"a\"][]", "", "   ", "[\"a\"", "nul", "[1,]",
                          "{\"a\" 1}", "\"\xff\""}) {
    SCOPED_TRACE(bad);
    Result<JsonReader> reader = JsonReader::from_text(bad);
    ASSERT_FALSE(reader.ok());
    // Matching at position 0 also shows that the library's bracketed tag has been removed from the
    // message.
    EXPECT_EQ(reader.error().message().rfind("parse error at line ", 0), 0u)
        << reader.error().message();
  }
}

TEST(JsonReader, RefusesNestingDeeperThan128) {
  EXPECT_TRUE(JsonReader::from_text(nested_arrays(128)).ok());
  Result<JsonReader> deep = JsonReader::from_text(nested_arrays(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded");
  // Objects count as levels too.
  std::string mixed = nested_arrays(128);
  // Puts an object in the middle of the 128 arrays: 64 opening brackets, the object's brace and
  // key, 64 more brackets, then the closing half with its brace 64 characters from the end. That
  // makes 129 levels, one too many.
  mixed.insert(64, "{\"k\":");
  mixed.insert(mixed.size() - 64, "}");
  ASSERT_FALSE(JsonReader::from_text(mixed).ok());

  // The empty array is level 1 and the loop wraps it 127 times, which gives exactly 128. The
  // single wrap after the first check goes over the limit.
  Json value = Json::array();
  for (int i = 1; i < 128; ++i) value = Json::array({value});
  EXPECT_TRUE(JsonReader::from_value(value).ok());
  value = Json::array({value});
  ASSERT_FALSE(JsonReader::from_value(value).ok());
}

TEST(JsonReader, ReadAnyRebuildsTheValue) {
  Result<JsonReader> reader = JsonReader::from_text(
      R"({"b":[1,-2,2.5,"x",null,true],"a":{},"a":{"c":18446744073709551615}})");
  ASSERT_TRUE(reader.ok());
  // The text has "a" twice, first as an empty object; the second one replaces it. The keys also
  // come in another order than in the expected value, which does not matter because Json keeps its
  // members sorted by key.
  const Json value = reader->read_any();
  EXPECT_TRUE(reader->at_end());
  EXPECT_EQ(value, json_value(R"({"a":{"c":18446744073709551615},"b":[1,-2,2.5,"x",null,true]})"));
}

TEST(ListReaders, AllOrNothing) {
  struct Case {
    const char* json;
    const char* want;  // elements joined by '|', or the error
  };
  // The last row shows that an inner array is refused as an element and not flattened into the
  // outer list.
  const Case cases[] = {
      {"[]", "ok:"},
      {R"(["a","b"])", "ok:a|b"},
      {R"(["a",1])", "invalid type: integer `1`, expected a string"},
      {R"("a")", "invalid type: string \"a\", expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([["a"]])", "invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // This path starts from a parsed tree, while read_text_list below starts from the text itself;
    // both end in visit_text_seq.
    Result<std::vector<std::string>> list = visit_text_array(json_value(c.json));
    std::string got;
    if (list.ok()) {
      got = "ok:";
      for (size_t i = 0; i < list->size(); ++i) got += (i ? "|" : "") + (*list)[i];
    } else {
      got = list.error().message();
    }
    EXPECT_EQ(got, c.want);
    // The stored-text reader gives the same outcome.
    Result<std::vector<std::string>> stored = read_text_list(c.json);
    EXPECT_EQ(stored.ok(), list.ok());
    if (!list.ok()) {
      EXPECT_EQ(stored.error().message(), list.error().message());
    }
  }
}

TEST(ListReaders, StoredTextWithTrailingGarbageIsNoShorterList) {
  // The first two strings form a complete array, yet what follows makes the whole read fail
  // instead of giving a list of two.
  Result<std::vector<std::string>> ids = read_text_list(R"(["c_0000","c_0001"] ,"x")");
  ASSERT_FALSE(ids.ok());
  Result<std::vector<std::string>> ok = read_text_list("  [\"c_0000\",\"c_0001\"]\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<std::string>{"c_0000", "c_0001"}));
}

TEST(ListReaders, FloatsAcceptIntegers) {
  Result<JsonReader> reader = JsonReader::from_text("[1, 2.5, -3]");
  ASSERT_TRUE(reader.ok());
  Result<std::vector<float>> floats = visit_f32_seq(*reader);
  ASSERT_TRUE(floats.ok());
  // 1 and -3 arrive as integer tokens and 2.5 as a float token. All three are exact in a float, so
  // they can be compared for equality.
  EXPECT_EQ(*floats, (std::vector<float>{1.0f, 2.5f, -3.0f}));

  Result<JsonReader> bad = JsonReader::from_text("[1, \"2\"]");
  ASSERT_TRUE(bad.ok());
  // The first element reads well, but the failure of the second one discards it.
  Result<std::vector<float>> none = visit_f32_seq(*bad);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "invalid type: string \"2\", expected f32");
}

// A small record: name (required), mode (defaulted), count (required).
struct Toy {
  std::string name;
  std::string mode = "default";
  int64_t count = 0;
};

// The order sets both the index handed to the callback and the position in the array form. Flags
// left out default to true, so mode alone may be missing, in either form.
constexpr std::array<RecordField, 3> kToyFields = {{
    {"name"},
    {"mode", false, false},
    {"count"},
}};

std::string read_toy(std::string_view text) {
  Result<JsonReader> reader = JsonReader::from_text(text);
  if (!reader.ok()) return reader.error().message();
  // Built with its defaults first, so mode stays "default" unless the callback assigns it.
  Toy toy;
  // i is an index into kToyFields, so the cases must follow that order; the default case is index
  // 2, count. The return type is written out because the body returns errors as well as
  // ok_status().
  Status status = read_record(*reader, "Toy", kToyFields, [&](size_t i, JsonReader& r) -> Status {
    switch (i) {
      case 0: {
        TESS_ASSIGN_OR_RETURN(toy.name, r.read_string());
        return ok_status();
      }
      case 1: {
        TESS_ASSIGN_OR_RETURN(toy.mode, r.read_string());
        return ok_status();
      }
      default: {
        TESS_ASSIGN_OR_RETURN(toy.count, r.read_i64());
        return ok_status();
      }
    }
  });
  if (!status.ok()) return status.error().message();
  return "ok:" + toy.name + "," + toy.mode + "," + std::to_string(toy.count);
}

TEST(ReadRecord, ObjectOrArrayForm) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Names must match in case, so "Name" is skipped as unknown and name is then missing. A null for
  // mode is passed on and refused; it does not select the default. For ["n"], mode may be absent
  // but count, at index 2, may not, which gives length 2.
  const Case cases[] = {
      {R"({"name":"n","count":2})", "ok:n,default,2"},
      {R"({"count":2,"extra":{"deep":[1,2]},"name":"n","mode":"m"})", "ok:n,m,2"},
      {R"({"Name":"n","count":2})", "missing field `name`"},
      {R"({})", "missing field `name`"},
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `count`"},
      {R"({"name":"n","name":"m","count":1})", "duplicate field `name`"},
      {R"({"name":null,"count":1})", "invalid type: null, expected a string"},
      {R"({"name":"n","mode":null,"count":1})", "invalid type: null, expected a string"},
      {R"({"name":"n","count":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"(["n","m",3])", "ok:n,m,3"},
      {R"(["n"])", "invalid length 2, expected struct Toy with 3 elements"},
      {R"([])", "invalid length 0, expected struct Toy with 3 elements"},
      {R"(["n","m",3,4,5])", "invalid length 5, expected fewer elements in array"},
      {R"("n")", "invalid type: string \"n\", expected struct Toy"},
      {R"(7)", "invalid type: integer `7`, expected struct Toy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_toy(c.json), c.want);
  }
  EXPECT_EQ(match_field("count", kToyFields), std::optional<size_t>(2));
  // Neither another case nor a trailing space is forgiven.
  EXPECT_EQ(match_field("Count", kToyFields), std::nullopt);
  EXPECT_EQ(match_field("count ", kToyFields), std::nullopt);
}

// The dispatcher's pattern: arguments read in parameter order, the first failure ends it.

}  // namespace
}  // namespace tess
