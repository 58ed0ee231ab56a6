#include "base/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "base/json_line.h"
#include "base/testing/cpu_time.h"

namespace {
// Counts the allocations of the thread that asks for it.
thread_local bool counting = false;
thread_local size_t allocations = 0;
}  // namespace

void* operator new(size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The library's operator delete frees with std::free, as it allocates with std::malloc.

namespace tess {
namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One object holding an object of `members` members, each `inner`.
std::string object_of_members(size_t members, std::string_view inner) {
  std::string text = R"({"x":{)";
  for (size_t i = 0; i < members; ++i) {
    if (i > 0) text += ',';
    text += '"' + std::to_string(i) + "\":";
    text += inner;
  }
  return text + "}}";
}

// An array of `n` zeros: n + 1 values.
std::string zeros(size_t n) {
  std::string text = "[";
  for (size_t i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
  return text + "]";
}

TEST(ParseJson, DepthAndValueLimits) {
  const std::string too_deep = "invalid JSON: nested deeper than 128 levels";
  const std::string too_many = "invalid JSON: more than 1000000 values in one text";
  struct Case {
    std::string text;
    bool line;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {nested(128), false, ""},
      {nested(129), false, too_deep},
      {R"({"a":)" + nested(128) + "}", false, too_deep},
      // Brackets inside strings, also after escaped quotes and backslashes, are text.
      {R"(["\"[[[[", "\\", ")" + std::string(300, '[') + R"("])", false, ""},
      {R"(["\\")" + nested(129) + "]", false, too_deep},
      {"[" + nested(200), false, too_deep},
      {nested(3) + "x", false, "invalid JSON: the text is not a JSON document"},
      // Member names are not values: the object and its 999,999 numbers are a million.
      {zeros(999'999), true, ""},
      {zeros(1'000'000), true, too_many},
      {zeros(1'000'000), false, ""},
      {"[" + std::string(R"({"k":true},)") + zeros(999'997).substr(1), true, ""},
      {"[" + std::string(R"({"k":true},)") + zeros(999'998).substr(1), true, too_many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Result<Json> got = c.line ? parse_json_line(c.text) : parse_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// 32,000 empty objects inside an object cost about what 32,000 numbers do; a parser that
// walks the enclosing object whenever an object closes takes hundreds of times longer.
TEST(ParseJson, ObjectsInsideAnObjectCostInProportionToTheirSize) {
  const std::string objects = object_of_members(32'000, "{}");
  const std::string numbers = object_of_members(32'000, "0");
  ASSERT_GT(objects.size(), 300'000u);
  const double ratio = testing::least_cpu_ratio(
      5, [&] { ASSERT_TRUE(parse_json_line(objects).ok()); },
      [&] { ASSERT_TRUE(parse_json_line(numbers).ok()); });
  EXPECT_LT(ratio, 8.0);
}

TEST(ReleaseJson, FreesWithoutAllocating) {
  Result<Json> value = parse_json(R"({"a":[[],[1,{"b":[2,3]}],{}],"c":{"d":"e"},"f":[)" +
                                  zeros(100'000).substr(1) + "}");
  ASSERT_TRUE(value.ok());
  counting = true;
  allocations = 0;
  release_json(*value);
  counting = false;
  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(value->is_null());
}

}  // namespace
}  // namespace tess
