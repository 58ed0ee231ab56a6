/*
 * Checks the updater on literal text and one small temporary file: filling in the query URL,
 * parsing a manifest, collecting builder settings and verifying a signature. The cases share no
 * state, so their order does not matter. Manifest, endpoint and signature refusals are pinned by
 * error code, a refused build by ok() alone.
 */
#include "platform/updater/updater.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/updater/testing/release_fixture.h"

namespace tess::platform::updater {
namespace {

TEST(ReleaseQuery, ReplacesPlainAndEncodedPlaceholders) {
  // The expected text fixes linux and x86_64, so the case passes only where the updater reports
  // that target and arch.
  EXPECT_EQ(release_query_url("https://h/api/v1/updates/{{target}}/{{arch}}/{{current_version}}",
                              "0.1.19"),
            "https://h/api/v1/updates/linux/x86_64/0.1.19");
  // Placeholders also match with percent-encoded braces, and one template may mix both forms. The
  // version is percent-encoded in the path and after v= alike: in 1.0.0+build/7 the plus becomes
  // %2B and the slash %2F, so the version cannot add a path segment.
  EXPECT_EQ(release_query_url("https://h/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                              "%7B%7Bcurrent_version%7D%7D?v={{current_version}}",
                              "1.0.0+build/7"),
            "https://h/u/linux/x86_64/1.0.0%2Bbuild%2F7?v=1.0.0%2Bbuild%2F7");
}

TEST(ReleaseManifest, ReadsTheMembersAndRefusesUnusableOnes) {
  Result<Release> release =
      parse_release_manifest(R"({"version":"0.1.20","notes":"N","pub_date":"2026-01-01T00:00:00Z",)"
                             R"("url":"https://h/r.tar.gz","signature":"c2ln"})");
  ASSERT_TRUE(release.ok()) << release.error().message();
  EXPECT_EQ(release->version, "0.1.20");
  EXPECT_EQ(release->notes, "N");
  EXPECT_EQ(release->download_url, "https://h/r.tar.gz");
  // An empty signature string still parses, while a missing signature member is refused in the
  // loop below. Notes left out give no value rather than an empty string.
  release = parse_release_manifest(R"({"version":"0.1.20","url":"https://h/r","signature":""})");
  ASSERT_TRUE(release.ok());
  EXPECT_FALSE(release->notes.has_value());

  // In order: not an object, no version, a path in place of a version, a plain http download and
  // no signature.
  for (const char* bad : {
           "[]",
           R"({"url":"https://h/r","signature":"s"})",
           R"({"version":"../../etc","url":"https://h/r","signature":"s"})",
           R"({"version":"0.1.20","url":"http://h/r","signature":"s"})",
           R"({"version":"0.1.20","url":"https://h/r"})",
       }) {
    SCOPED_TRACE(bad);
    Result<Release> refused = parse_release_manifest(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), "manifest_invalid");
  }
}

TEST(Builder, TakesHttpsEndpointsOnly) {
  UpdaterBuilder builder(UpdaterSettings{});
  EXPECT_FALSE(builder.build().ok());  // no endpoint yet
  EXPECT_EQ(builder.endpoints({"http://h/u"}).error().code(), "endpoints_invalid");
  EXPECT_EQ(builder.endpoints({}).error().code(), "endpoints_invalid");
  EXPECT_TRUE(builder.endpoints({"https://h/u"}).ok());
  // A line break in a header value surfaces as a failed build(). The https endpoint accepted above
  // is already set by then.
  builder.header({"X-Bad", "line\nbreak"});
  EXPECT_FALSE(builder.build().ok());
}

TEST(VerifyRelease, NamesTheReleaseFileInTheTrustedComment) {
  tess::testing::TempDir dir;
  const testing::KeyPair key = testing::make_key_pair(dir.path(), "k");
  ASSERT_FALSE(key.pubkey.empty());
  const std::filesystem::path file = dir.path() / "tessaloom-0.1.20.tar.gz";
  testing::write_file(file, "bytes");
  Release release;
  release.version = "0.1.20";
  release.download_url = "https://h/r";
  // The signed file holds the same bytes that verify_release gets below, and its name carries the
  // release version 0.1.20.
  release.signature = testing::sign_file(key, file);
  EXPECT_TRUE(verify_release(key.pubkey, release, "bytes", true).ok());

  // This trusted comment names no file, though the signature still fits the bytes. The last
  // argument then decides: true demands the version and fails, false accepts.
  release.signature = testing::sign_file(key, file, false, "timestamp:1\thashed");
  EXPECT_EQ(verify_release(key.pubkey, release, "bytes", true).error().code(),
            "signature_version_missing");
  EXPECT_TRUE(verify_release(key.pubkey, release, "bytes", false).ok());
}

}  // namespace
}  // namespace tess::platform::updater
