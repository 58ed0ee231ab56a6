/*
 * Pins how token replies, JWT payloads and OAuth error replies are read, working on values built
 * in memory without a server or state. The cases concentrate on the line between input that is
 * refused as a whole and input that only loses a member.
 */
#include "identity/tokens.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "identity/testing/identity_fixture.h"

namespace tess::identity {
namespace {

using testing::base64url;
using testing::make_jwt;

TEST(DecodeJwtClaims, ReadsClaimsOfTwoAndThreeSegmentTokens) {
  const Json payload = {{"sub", "u-1"}, {"email", "a@b.example"}, {"exp", 1767225600}};
  const std::string body = base64url(payload.dump());
  // The segments "h" and "sig" are not valid base64url JSON, which shows that only the payload is
  // decoded.
  for (const std::string& token : {"h." + body + ".sig", "h." + body}) {
    SCOPED_TRACE(token);
    std::optional<JwtClaims> claims = decode_jwt_claims(token);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->sub, "u-1");
    EXPECT_EQ(claims->email, "a@b.example");
    EXPECT_EQ(claims->exp, 1767225600);
  }
}

TEST(DecodeJwtClaims, RejectsWhatIsNotUnpaddedUrlSafeJson) {
  // The payload is 11 bytes, so its 15 characters plus one "=" are correct base64 padding, yet it
  // must be refused.
  const std::string padded = base64url(R"({"sub":"x"})") + "=";
  // "a+b/" uses the standard alphabet instead of the URL-safe one. "A" carries six bits, too few
  // for a byte, and "AB" holds at best one zero byte, which is not JSON.
  for (const std::string& token :
       {std::string("no-dot-at-all"), "h." + padded + ".s", std::string("h.a+b/.s"),
        "h." + base64url("not json") + ".s", std::string("h.A.s"), std::string("h.AB.s")}) {
    SCOPED_TRACE(token);
    EXPECT_FALSE(decode_jwt_claims(token));
  }
}

// Members of the wrong type do not reject the token; each is simply left empty.
TEST(DecodeJwtClaims, OddMembersGiveEmptyFields) {
  std::optional<JwtClaims> claims =
      decode_jwt_claims(make_jwt(R"({"sub":5,"email":null,"exp":1.5})"));
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->sub, "");
  EXPECT_EQ(claims->email, "");
  EXPECT_FALSE(claims->exp);
  std::optional<JwtClaims> array = decode_jwt_claims("h." + base64url("[1,2]"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->sub, "");
}

TEST(ParseTokenResponse, ReadsMembersStrictly) {
  EXPECT_FALSE(parse_token_response(Json::object()));
  EXPECT_FALSE(parse_token_response(Json{{"access_token", 7}}));
  EXPECT_FALSE(parse_token_response(Json(nullptr)));
  // An empty access token is still a string, so the reply is accepted.
  auto empty = parse_token_response(Json{{"access_token", ""}});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->refresh_token);
  auto full = parse_token_response(
      Json{{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 300}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->refresh_token, "r");
  EXPECT_EQ(full->expires_in, 300);
  auto fraction = parse_token_response(Json{{"access_token", "a"}, {"expires_in", 300.5}});
  EXPECT_FALSE(fraction->expires_in);
  // Parsed from text to get 2^63, one more than an int64 can hold; it must be dropped, not wrapped
  // to a negative value.
  auto huge = parse_token_response(
      parse_json(R"({"access_token":"a","expires_in":9223372036854775808})").value());
  EXPECT_FALSE(huge->expires_in);
}

// An empty description adds no ": ", while a description is kept even when `error` is not a
// string.
TEST(OauthErrorText, Table) {
  struct Case {
    const char* reply;
    const char* text;
  } cases[] = {
      {"{}", "unknown_error"},
      {"[1]", "unknown_error"},
      {"null", "unknown_error"},
      {R"({"error":"invalid_grant","error_description":""})", "invalid_grant"},
      {R"({"error":"","error_description":"why"})", ": why"},
      {R"({"error":"bad","error_description":"why"})", "bad: why"},
      {R"({"error":3,"error_description":"why"})", "unknown_error: why"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(oauth_error_text(parse_json(c.reply).value()), c.text);
  }
}

}  // namespace
}  // namespace tess::identity
