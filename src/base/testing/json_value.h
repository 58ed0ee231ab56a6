// A JSON value written inline in a test; a text that does not parse fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "base/json.h"

namespace tess::testing {

inline Json json_value(std::string_view text) {
  Result<Json> value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

}  // namespace tess::testing
