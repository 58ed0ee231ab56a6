/*
 * Checks mask_secret and redact_request_json against tables of input and expected output,
 * comparing whole strings so that stray changes in spacing or order fail too.
 */
#include "telemetry/redact.h"

#include <gtest/gtest.h>

namespace tess::telemetry {
namespace {

TEST(MaskSecret, ReplacesEveryCopyOfTheSecret) {
  struct Case {
    const char* name;
    std::string text;
    std::string secret;
    std::string want;
  };
  // In "trimmed secret" the text lacks the newline, so only the trimmed pass matches; "adjacent
  // copies" gives two masks, six asterisks; "secret is the mask" must end rather than match its
  // own output.
  const Case cases[] = {
      {"echoed twice", "bad key gak-1 (Bearer gak-1)", "gak-1", "bad key *** (Bearer ***)"},
      {"trimmed secret", "key gak-1 refused", " gak-1\n", "key *** refused"},
      {"adjacent copies", "gak-1gak-1", "gak-1", "******"},
      {"absent", "no key here", "gak-1", "no key here"},
      {"blank secret", "text  stays", "  ", "text  stays"},
      {"empty secret", "text", "", "text"},
      {"secret is the mask", "a *** b", "***", "a *** b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mask_secret(c.text, c.secret), c.want);
  }
}

TEST(RedactRequestJson, LeavesCleanOrForeignTextAlone) {
  // Odd spacing and 0.30 would not survive parsing and writing back, so equality shows that the
  // original text is returned.
  const char* texts[] = {"{}",
                         "{ \"model\" : \"m\" , \"temperature\": 0.30 }",
                         "not json",
                         "[1,2]",
                         "{\"apiKey\":\"\"}",
                         "{\"apiKey\":null}"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(redact_request_json(text), text);
  }
}

TEST(RedactRequestJson, ReplacesNestedCredentialsAndKeepsOrder) {
  // z stands before a, so an object with sorted keys would fail the comparison.
  EXPECT_EQ(
      redact_request_json(R"({"z":1,"headers":{"Authorization":"Bearer sk"},"a":[{"token":"t"}]})"),
      R"({"z":1,"headers":{"Authorization":"[redacted]"},"a":[{"token":"[redacted]"}]})");
  EXPECT_EQ(redact_request_json(R"({"proxy":"http://u:p@proxy.test:3128"})"),
            R"({"proxy":"http://[redacted]@proxy.test:3128"})");
}

}  // namespace
}  // namespace tess::telemetry
