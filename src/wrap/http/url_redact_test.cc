/*
 * Runs redact_url over a table of URLs and compares the full output, so a changed byte outside the
 * credentials fails just as a credential left in place does.
 */
#include "wrap/http/url_redact.h"

#include <gtest/gtest.h>

namespace tess::http {
namespace {

TEST(RedactUrl, ReplacesOnlyCredentials) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Rows with two equal columns guard against replacing too much; "monkey" ends in "key" but keeps
  // its value.
  const Case cases[] = {
      {"https://gw.test/api/v1/traces/submit", "https://gw.test/api/v1/traces/submit"},
      {"https://user:pw@gw.test/x", "https://[redacted]@gw.test/x"},
      {"https://user:pw@gw.test", "https://[redacted]@gw.test"},
      {"https://gw.test/v1?key=abc", "https://gw.test/v1?key=[redacted]"},
      {"https://gw.test/v1?a=1&API-Key=abc&b=2#top",
       "https://gw.test/v1?a=1&API-Key=[redacted]&b=2#top"},
      {"https://gw.test/v1?access_token=t&monkey=1",
       "https://gw.test/v1?access_token=[redacted]&monkey=1"},
      {"https://gw.test/a@b", "https://gw.test/a@b"},  // "@" in the path is not user information
      {"not a url ?key=1", "not a url ?key=1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redact_url(c.in), c.want);
  }
}

}  // namespace
}  // namespace tess::http
