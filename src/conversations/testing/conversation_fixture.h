// The fixture of the conversation tests: the test state, and the text of a query that must
// find a row.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/testing/test_state.h"

namespace tess::conversations::testing {

class ConversationTest : public ::testing::Test, protected store::testing::TestState {
 protected:
  // The first value of the first row; fails the test when there is none.
  template <typename... Args>
  std::string text(const std::string& sql, const Args&... args) {
    std::vector<std::string> rows = column(sql, args...);
    if (rows.empty()) {
      ADD_FAILURE() << "no row: " << sql;
      return {};
    }
    return rows[0];
  }
};

}  // namespace tess::conversations::testing
