/*
 * Holds the three URL encoders to one table, so each row shows where they differ: the space, "*",
 * "~" and the segments "." and "..". A second test checks that form_encode escapes names and
 * values before it joins them.
 */
#include "wrap/http/url_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tess::http {
namespace {

TEST(UrlEncoding, EncodesReservedCharactersPerPart) {
  struct Case {
    // A std::string because the last row starts with a NUL byte, where a C string would end.
    std::string in;
    const char* percent;
    const char* segment;
    const char* form;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~", "AZaz09-._%7E"},
      {"a b+c", "a%20b%2Bc", "a%20b%2Bc", "a+b%2Bc"},
      {"*", "%2A", "%2A", "*"},
      {":/?#[]@", "%3A%2F%3F%23%5B%5D%40", "%3A%2F%3F%23%5B%5D%40", "%3A%2F%3F%23%5B%5D%40"},
      {"!$&'(),;=", "%21%24%26%27%28%29%2C%3B%3D", "%21%24%26%27%28%29%2C%3B%3D",
       "%21%24%26%27%28%29%2C%3B%3D"},
      {"%", "%25", "%25", "%25"},
      {".", ".", "%2E", "."},
      {"..", "..", "%2E%2E", ".."},
      {"a.b", "a.b", "a.b", "a.b"},
      {"...x", "...x", "...x", "...x"},
      {"caf\xC3\xA9", "caf%C3%A9", "caf%C3%A9", "caf%C3%A9"},
      {std::string("\0\n\x7F", 3), "%00%0A%7F", "%00%0A%7F", "%00%0A%7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_encode(c.in), c.percent);
    EXPECT_EQ(encode_path_segment(c.in), c.segment);
    EXPECT_EQ(form_urlencode(c.in), c.form);
  }
}

TEST(UrlEncoding, JoinsFormFields) {
  // An "&" or "=" inside a value has to come out as %26 or %3D, or the joined text would split
  // into other fields.
  EXPECT_EQ(form_encode({}), "");
  EXPECT_EQ(form_encode({{"grant_type", "refresh_token"}, {"a b", "x&y=z"}}),
            "grant_type=refresh_token&a+b=x%26y%3Dz");
}

}  // namespace
}  // namespace tess::http
