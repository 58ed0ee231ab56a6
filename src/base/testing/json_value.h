// Test helpers of the JSON readers: a value written inline (a text that does not parse
// fails the test) and a read result shown as "ok:<value>" or its error text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/json.h"

namespace tess::testing {

inline Json json_value(std::string_view text) {
  Result<Json> value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

template <typename T>
std::string show(Result<T> r) {
  if (!r.ok()) return r.error().message();
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok:" + *r;
  } else {
    return "ok:" + std::to_string(*r);
  }
}

}  // namespace tess::testing
