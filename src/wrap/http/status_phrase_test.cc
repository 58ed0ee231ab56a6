/*
 * Checks reason_phrase() against a table that mixes assigned codes with reserved, unassigned and
 * out-of-range ones, which must give an empty phrase.
 */
#include "wrap/http/status_phrase.h"

#include <gtest/gtest.h>

namespace tess::http {
namespace {

TEST(ReasonPhrase, GivesTheRegisteredPhraseOrNone) {
  struct Case {
    int status;
    const char* want;
  };
  const Case cases[] = {
      {103, "Early Hints"},
      {207, "Multi-Status"},
      {226, "IM Used"},
      {407, "Proxy Authentication Required"},
      {413, "Content Too Large"},
      {416, "Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {306, ""},  // reserved, unused
      {509, ""},  // unassigned
      {599, ""},
      {0, ""},
  };
  for (const Case& c : cases) {
    // Adds the status to a failure's output, since the rows share one assertion.
    SCOPED_TRACE(c.status);
    EXPECT_EQ(reason_phrase(c.status), c.want);
  }
}

}  // namespace
}  // namespace tess::http
