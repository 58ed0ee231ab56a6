/*
 * Checks the signature block from both sides: its exact bytes and time format, and whether signed
 * reports verify, also after changes. The fixture signs a body and joins it to its block the way a
 * saved report looks; tests then edit that text and verify it with the key of the same temporary
 * data root. Tests of the pure text functions need no data root, and the device id test uses a
 * whole testing installation.
 */
#include "backup/audit_signature.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/testing/installation.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/testing/temp_dir.h"
#include "identity/device_id.h"

namespace tess::backup {
namespace {

using std::chrono::system_clock;

class AuditSignatureTest : public ::testing::Test {
 protected:
  // Members are initialized before this body runs, so `root` is set; the folder must exist before
  // a key can be stored in it.
  AuditSignatureTest() { std::filesystem::create_directories(root); }

  // The file as the interface saves it: the body, one line feed, the block.
  std::string signed_file(const std::string& body, const std::string& fmt) {
    // The device "dev-1" and the 3 records are what later tests expect to read back or replace.
    Result<Json> signed_block = sign_report(root, "dev-1", system_clock::now(), body, 3, fmt);
    EXPECT_TRUE(signed_block.ok()) << signed_block.error().message();
    if (!signed_block.ok()) return {};
    // This line feed is the one verification cuts at; it is not part of the signed text.
    return body + "\n" + (*signed_block)["block"].get<std::string>();
  }
  // A refused report is still an ok result here. Only a key that cannot be obtained fails the
  // expectation.
  AuditVerifyResult verify(const std::string& content) {
    Result<AuditVerifyResult> result = verify_report(root, content);
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? *result : AuditVerifyResult{};
  }

  tess::testing::TempDir dir;
  // Built from `dir`, so it has to be declared after it.
  std::filesystem::path root = dir.path() / "Tessaloom";
};

TEST(AuditSignatureBlock, WrapsTheSevenLinesByteForByte) {
  AuditSignatureBlock block;
  block.exported_at = "2025-03-01T06:05:09.123+00:00";
  block.device = "dev-1";
  block.app_version = "0.1.19";
  block.records = 42;
  block.sha256 = "ab";
  block.hmac = "cd";
  const std::string csv =
      "# TESSALOOM-SIGNATURE-V1\n"
      "# exported_at: 2025-03-01T06:05:09.123+00:00\n"
      "# device: dev-1\n"
      "# app_version: 0.1.19\n"
      "# records: 42\n"
      "# sha256: ab\n"
      "# hmac: cd\n";
  const std::string markdown =
      "---\n"
      "<!-- TESSALOOM-SIGNATURE-V1\n"
      "exported_at: 2025-03-01T06:05:09.123+00:00\n"
      "device: dev-1\n"
      "app_version: 0.1.19\n"
      "records: 42\n"
      "sha256: ab\n"
      "hmac: cd\n"
      "-->\n";
  struct Case {
    const char* fmt;
    const std::string& want;
  };
  // The format is compared exactly: "CSV" and the empty text both get the Markdown wrapping.
  const Case cases[] = {{"csv", csv}, {"md", markdown}, {"CSV", markdown}, {"", markdown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(wrap_signature_block(block, c.fmt), c.want);
  }
}

TEST(AuditSignatureBlock, UtcTimeHasAsFewFractionDigitsAsNeeded) {
  const system_clock::time_point base = system_clock::from_time_t(1740809109);  // 06:05:09 UTC
  struct Case {
    std::chrono::nanoseconds add;
    const char* want;
  };
  // 120 ms keeps its trailing zero, as digits come in threes. One nanosecond needs all nine.
  const Case cases[] = {
      {std::chrono::nanoseconds(0), "2025-03-01T06:05:09+00:00"},
      {std::chrono::milliseconds(120), "2025-03-01T06:05:09.120+00:00"},
      {std::chrono::microseconds(123456), "2025-03-01T06:05:09.123456+00:00"},
      {std::chrono::nanoseconds(1), "2025-03-01T06:05:09.000000001+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The clock's own unit may be coarser than nanoseconds, and such a conversion does not compile
    // without the cast.
    EXPECT_EQ(format_utc_rfc3339(base + std::chrono::duration_cast<system_clock::duration>(c.add)),
              c.want);
  }
}

TEST_F(AuditSignatureTest, SignedReportsVerifyInBothWrappings) {
  for (const char* fmt : {"csv", "md"}) {
    SCOPED_TRACE(fmt);
    // The byte order mark at the start and the indentation of the last line must survive, since
    // only the end of the body is trimmed.
    const std::string body = "\xEF\xBB\xBFtrace,at\nt1,2025\n  indented last line";
    const AuditVerifyResult result = verify(signed_file(body, fmt));
    EXPECT_TRUE(result.valid) << result.reason;
    EXPECT_EQ(result.reason, "");
    // SHA-256 has 32 bytes, two hex digits each.
    EXPECT_EQ(result.sha256.size(), 64u);
    EXPECT_EQ(result.device, "dev-1");
    EXPECT_EQ(result.records, "3");
    EXPECT_TRUE(result.exported_at.ends_with("+00:00")) << result.exported_at;
  }
}

TEST_F(AuditSignatureTest, ChangedOrForeignReportsAreRefused) {
  const std::string csv = signed_file("a,b\n1,2", "csv");
  const std::string md = signed_file("# Report\n\nbody", "md");
  // Changes the first occurrence only. `from` must be in the text, else std::string::replace
  // throws.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  auto upper_line = [](std::string text, const std::string& field) {
    const size_t start = text.find(field + ": ") + field.size() + 2;
    for (size_t i = start; i < text.size() && text[i] != '\n'; ++i) {
      text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    return text;
  };
  // Removes the line together with its line feed, so no empty line stays behind.
  auto drop_line = [](std::string text, const std::string& field) {
    const size_t start = text.find(field + ": ");
    return text.erase(start, text.find('\n', start) - start + 1);
  };
  struct Case {
    const char* what;
    std::string content;
    bool valid;
    std::string_view reason;
  };
  // Only the body and the two hashes decide. "hmac: 0" lengthens the stored HMAC while the body
  // still fits its hash, hence the HMAC reason. "sha256:" without the space reads as a missing
  // field. A label in the body cuts the text to "a,b". Trailing white space and a closing "---"
  // were hashed when signing but are trimmed when verifying. substr(1) drops the line feed, so
  // nothing stands in front of the label.
  const std::vector<Case> cases = {
      {"body's last character changed", replace(csv, "1,2\n", "1,3\n"), false, kReasonHashMismatch},
      {"markdown body changed", replace(md, "body\n", "bodY\n"), false, kReasonHashMismatch},
      {"hashes in upper case", upper_line(upper_line(csv, "sha256"), "hmac"), true, ""},
      {"uncovered lines changed",
       replace(replace(csv, "dev-1", "other"), "records: 3", "records: 9"), true, ""},
      {"exported_at missing", drop_line(md, "exported_at"), true, ""},
      {"hmac forged", replace(csv, "hmac: ", "hmac: 0"), false, kReasonHmacMismatch},
      {"hmac missing", drop_line(csv, "hmac"), false, kReasonIncomplete},
      {"sha256 empty", replace(md, "sha256: ", "sha256:"), false, kReasonIncomplete},
      {"no label", "a,b\n1,2\n# sha256: x\n", false, kReasonNoBlock},
      {"label inside the body first", replace(csv, "1,2", "1,TESSALOOM-SIGNATURE-V1"), false,
       kReasonHashMismatch},
      {"body with trailing white space", signed_file("a,b \n", "csv"), false, kReasonHashMismatch},
      {"csv body ending in ---", signed_file("a,b\n---", "csv"), false, kReasonHashMismatch},
      {"label on the first line, empty body signed", signed_file("", "csv").substr(1), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AuditVerifyResult result = verify(c.content);
    EXPECT_EQ(result.valid, c.valid);
    EXPECT_EQ(result.reason, c.reason);
  }
}

TEST_F(AuditSignatureTest, BlocksWithoutVerdictFieldsReportEmptyMembers) {
  // Without a label no field is read, so only the reason is filled in.
  const AuditVerifyResult missing = verify("plain text");
  EXPECT_FALSE(missing.valid);
  EXPECT_EQ(missing.sha256, "");
  EXPECT_EQ(missing.device, "");
  std::string text;
  JsonWriter w(text);
  write_record(w, missing);
  // Compares the whole text, which fixes the member order as well; "records" is a string even when
  // empty.
  EXPECT_EQ(text, R"({"valid":false,"reason":")" + std::string(kReasonNoBlock) +
                      R"(","sha256":"","exportedAt":"","device":"","records":""})");
}

TEST_F(AuditSignatureTest, ANewVaultKeyBreaksEarlierSignatures) {
  const std::string report = signed_file("a,b\n1,2", "csv");
  ASSERT_TRUE(verify(report).valid);
  // With the key file gone, verification still obtains a key and answers with a verdict instead of
  // an error. The body is unchanged, so its hash fits and only the HMAC differs.
  std::filesystem::remove(root / "vault.key");
  const AuditVerifyResult result = verify(report);
  EXPECT_FALSE(result.valid);
  EXPECT_EQ(result.reason, kReasonHmacMismatch);
}

// An installation that never signed in has no device id: signing a report gives it one, and
// the report names it rather than a placeholder.
TEST(AuditSignReport, NamesTheDeviceIdOfThisInstallation) {
  testing::Installation installation;
  store::AppState& state = installation.state();
  // Shows that the installation starts without an id, so the one read below comes from signing.
  ASSERT_EQ(identity::read_device_id(state), identity::kUnknownDevice);
  Result<Json> first = audit_sign_report(state, "body", 1, "md");
  ASSERT_TRUE(first.ok()) << first.error().message();
  const std::string id = identity::read_device_id(state);
  EXPECT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(read_signature_field((*first)["block"].get<std::string>(), "device"), id);
  // The second report must name the same id: signing creates one only when there is none. The
  // other format shows that the field reads alike in both wrappings.
  Result<Json> again = audit_sign_report(state, "body", 1, "csv");
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(read_signature_field((*again)["block"].get<std::string>(), "device"), id);
}

TEST(ReadSignatureField, ReadsOnlyWholeNamedLines) {
  // The device line loses "##", the outer white space, both "-->" and the spaces before them,
  // leaving "device:  d 1", whose trimmed value is "d 1". "records:7" has no space after the colon
  // and "sha256: " shrinks to "sha256:", so neither matches.
  const std::string block =
      "TESSALOOM-SIGNATURE-V1\r\n##  device:  d 1  -->-->  \nrecords:7\nsha256: \nhmac: h\n-->";
  struct Case {
    const char* name;
    const char* want;
  };
  // "Device" finds nothing because names are compared with case.
  const Case cases[] = {
      {"device", "d 1"}, {"records", ""}, {"sha256", ""}, {"hmac", "h"}, {"Device", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_signature_field(block, c.name), c.want);
  }
}

}  // namespace
}  // namespace tess::backup
