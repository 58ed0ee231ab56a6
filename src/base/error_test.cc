/*
 * Checks which messages yield a code, and that the propagation macros hand an error unchanged
 * through nested calls.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace tess {
namespace {

TEST(Error, CodeIsTheSnakeCasePrefix) {
  struct Case {
    const char* message;
    const char* code;
  };
  const Case cases[] = {
      {"doc_not_found: Document not found", "doc_not_found"},
      {"gateway_http_502: bad gateway", "gateway_http_502"},
      {"secrets file corrupted", ""},
      {"database is locked", ""},
      {"Not a code: detail", ""},  // uppercase: a sentence, not a code
      {": empty code", ""},
      {"no such table: foo", ""},  // SQLite text with spaces before the colon
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Error::text(c.message).code(), c.code);
  }
  EXPECT_EQ(Error::coded("index_busy", "wait").message(), "index_busy: wait");
}

Result<int> half(int n) {
  if (n % 2 != 0) return Error::coded("odd", std::to_string(n));
  return n / 2;
}

// The macro names its temporary after __LINE__, so two uses in one scope need separate lines. For
// 6, the first half gives 3 and the second fails with "odd: 3".
Result<int> quarter(int n) {
  TESS_ASSIGN_OR_RETURN(int h, half(n));
  TESS_ASSIGN_OR_RETURN(int q, half(h));
  return q;
}

// Turns a Result<int> failure into a Status: the Error is moved across and the halved number is
// dropped.
Status check_even(int n) {
  TESS_TRY(half(n));
  return ok_status();
}

TEST(Result, PropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().message(), "odd: 3");
  EXPECT_TRUE(check_even(4).ok());
  EXPECT_EQ(check_even(5).error().code(), "odd");
}

}  // namespace
}  // namespace tess
