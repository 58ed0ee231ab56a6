/*
 * Checks parse_backup_manifest from outside, through the text it is given and the manifest or
 * message it returns. Small helpers build a valid manifest around the part under test, so a case
 * needs to spell out little else. One table covers refusals; the other tests cover defaults, the
 * array form, free layout and the integer range.
 */
#include "backup/backup_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tess::backup {
namespace {

// A valid manifest with `members` added after kb.
std::string manifest(const std::string& members = "") {
  std::string text = R"({"format":"tessaloom-kb-backup","version":2,"kb":{"name":"K"})";
  if (!members.empty()) text += "," + members;
  return text + "}";
}

std::string manifest_with_kb(const std::string& kb) {
  return R"({"format":"tessaloom-kb-backup","version":2,"kb":)" + kb + "}";
}

// EXPECT and not ASSERT, because gtest's fatal assertions need a function returning void. After a
// failure the caller gets an empty manifest and its own checks go on. The message is streamed only
// when the check fails, so error() is not called on a good result.
BackupManifest parse_ok(const std::string& text) {
  Result<BackupManifest> m = parse_backup_manifest(text);
  EXPECT_TRUE(m.ok()) << m.error().message() << "\n" << text;
  return m.ok() ? std::move(m).value() : BackupManifest{};
}

TEST(ParseBackupManifest, MinimalDocumentHasNoSignatureAndEmptyLists) {
  const BackupManifest m = parse_ok(manifest());
  EXPECT_EQ(m.format, "tessaloom-kb-backup");
  EXPECT_EQ(m.version, 2u);
  EXPECT_FALSE(m.embed_signature);
  EXPECT_EQ(m.kb.name, "K");
  EXPECT_EQ(m.kb.note, "");
  EXPECT_FALSE(m.kb.created_at);
  EXPECT_FALSE(m.kb.mounted_path);
  EXPECT_FALSE(m.kb.ignore_rules);
  EXPECT_TRUE(m.docs.empty() && m.pages.empty() && m.chunks.empty() && m.vectors.empty() &&
              m.sessions.empty() && m.messages.empty());
}

// Every failure names the message and where the reader stopped.
TEST(ParseBackupManifest, RefusesWithReaderMessages) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // the whole message, or its start when it ends in "..."
  };
  // Some cases turn on order or position. Two missing members name only the first declared, `id`.
  // `Name` is skipped as undeclared, so `name` is missing. A byte-order mark is valid UTF-8 and
  // passes the encoding check, then fails as the first byte of a value. Empty text gives column 0,
  // as no byte was consumed. The unterminated case keeps 40 characters, which ends inside the key
  // `version`. The 200 nested lists sit under an undeclared key, so the depth limit is reached
  // while skipping.
  const std::vector<Case> cases = {
      {"docs null", manifest(R"("docs":null)"), "invalid type: null, expected a sequence ..."},
      {"kb null", manifest_with_kb("null"), "invalid type: null, expected struct BackupKb ..."},
      {"version float", R"({"format":"tessaloom-kb-backup","version":2.0,"kb":{"name":"K"}})",
       "invalid type: floating point `2.0`, expected u32 ..."},
      {"version exponent", R"({"format":"tessaloom-kb-backup","version":2e0,"kb":{"name":"K"}})",
       "invalid type: floating point `2.0`, expected u32 ..."},
      {"version negative", R"({"format":"tessaloom-kb-backup","version":-1,"kb":{"name":"K"}})",
       "invalid value: integer `-1`, expected u32 ..."},
      {"version too large",
       R"({"format":"tessaloom-kb-backup","version":4294967296,"kb":{"name":"K"}})",
       "invalid value: integer `4294967296`, expected u32 ..."},
      {"missing kb at its brace", R"({"format":"x","version":2})",
       "missing field `kb` at line 1 column 26"},
      {"missing format", R"({"version":2,"kb":{"name":"K"}})", "missing field `format` ..."},
      {"note null", manifest_with_kb(R"({"name":"K","note":null})"),
       "invalid type: null, expected a string ..."},
      {"name differs in case", manifest_with_kb(R"({"Name":"K"})"), "missing field `name` ..."},
      {"doc without docType", manifest(R"("docs":[{"id":"d","name":"n","path":"p"}])"),
       "missing field `docType` ..."},
      {"doc without id and name", manifest(R"("docs":[{"path":"p","docType":"MD"}])"),
       "missing field `id` ..."},
      {"doc with two ids", manifest(R"("docs":[{"id":"a","id":"b"}])"), "duplicate field `id` ..."},
      {"sizeBytes above i64",
       manifest(R"("docs":[{"id":"d","name":"n","path":"p","docType":"T",)"
                R"("sizeBytes":9223372036854775808}])"),
       "invalid value: integer `9223372036854775808`, expected i64 ..."},
      {"archived as 1", manifest(R"("sessions":[{"id":"s","title":"t","archived":1}])"),
       "invalid type: integer `1`, expected a boolean ..."},
      {"page of three", manifest(R"("pages":[["d",3,0]])"),
       "invalid length 3, expected struct BackupPage with 4 elements ..."},
      {"page of five", manifest(R"("pages":[["d",3,0,"t",1]])"), "trailing characters ..."},
      {"manifest of two", R"(["tessaloom-kb-backup",2])",
       "invalid length 3, expected struct BackupManifest with 10 elements ..."},
      {"dim float", manifest(R"("vectors":[{"chunkId":"c","dim":384.0,"vec":""}])"),
       "invalid type: floating point `384.0`, expected i64 ..."},
      {"evidenceJson array",
       manifest(R"("messages":[{"sessionId":"s","role":"r","content":"c","evidenceJson":[]}])"),
       "invalid type: sequence, expected a string ..."},
      {"record given as string", manifest(R"("docs":["d"])"),
       "invalid type: string \"d\", expected struct BackupDoc ..."},
      {"other character after", manifest() + "\n x", "trailing characters at line 2 column 2"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest(), "expected value at line 1 column 1"},
      {"trailing comma", manifest(R"("docs":[],)"), "trailing comma ..."},
      {"unterminated", manifest().substr(0, 40), "EOF while parsing a string ..."},
      {"invalid UTF-8", manifest_with_kb("{\"name\":\"\xC3\"}"), "invalid UTF-8 ..."},
      {"malformed undeclared value", manifest(R"("extra":[1,})"), "expected value ..."},
      {"nesting too deep", manifest("\"extra\":" + std::string(200, '[') + std::string(200, ']')),
       "recursion limit exceeded ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<BackupManifest> m = parse_backup_manifest(c.text);
    // A fatal check, because error() below needs a result that failed. It also ends the loop at
    // the first text that is accepted.
    ASSERT_FALSE(m.ok());
    const std::string& got = m.error().message();
    if (c.error.ends_with("...")) {
      // Drops the three dots and keeps the space before them: "missing field `name` ..." becomes
      // "missing field `name` at line ", leaving the numbers open.
      const std::string head = c.error.substr(0, c.error.size() - 3) + "at line ";
      EXPECT_TRUE(got.starts_with(head)) << got;
    } else {
      // Complete messages pin the position too. In the case with text after a newline the column
      // restarts, so the `x` behind one space is column 2.
      EXPECT_EQ(got, c.error);
    }
  }
}

TEST(ParseBackupManifest, OptionalKindsAndAbsentMembersTakeTheirDefaults) {
  // The doc repeats the undeclared `status` and has an undeclared `progress`, both skipped. The
  // session is an array of its two required members.
  const BackupManifest m = parse_ok(
      manifest(R"("embedSignature":null,)"
               R"("docs":[{"id":"d","name":"n","path":"","docType":"MD","status":"x","status":"y",)"
               R"("progress":100.0,"error":null}],)"
               R"("vectors":[{"chunkId":"c","dim":2,"vec":"AAAAAAAAAAA="},)"
               R"({"chunkId":"c2","dim":1,"vec":"AAAAAA==","space":-5}],)"
               R"("sessions":[["s1","Title"]],)"
               R"("messages":[{"sessionId":"s1","role":"user","content":"hi"},)"
               R"({"sessionId":"s1","role":"a","content":"c","degradedReason":null,"ord":3,)"
               R"("latencyMs":null,"tokensIn":12,"failed":true}])"));
  EXPECT_FALSE(m.embed_signature);
  ASSERT_EQ(m.docs.size(), 1u);
  EXPECT_EQ(m.docs[0].size_bytes, 0);
  EXPECT_FALSE(m.docs[0].error);
  EXPECT_EQ(m.docs[0].source, "");
  ASSERT_EQ(m.vectors.size(), 2u);
  EXPECT_EQ(m.vectors[0].space, 0);
  EXPECT_EQ(m.vectors[1].space, -5);
  ASSERT_EQ(m.sessions.size(), 1u);
  EXPECT_EQ(m.sessions[0].id, "s1");
  EXPECT_EQ(m.sessions[0].title, "Title");
  EXPECT_EQ(m.sessions[0].created_at, "");
  EXPECT_FALSE(m.sessions[0].archived);
  ASSERT_EQ(m.messages.size(), 2u);
  EXPECT_EQ(m.messages[0].evidence_json, "[]");
  // Message 0 leaves degradedReason out and message 1 gives null; both end as an empty optional.
  EXPECT_FALSE(m.messages[0].degraded_reason);
  EXPECT_EQ(m.messages[0].ord, 0);
  EXPECT_FALSE(m.messages[0].failed);
  EXPECT_FALSE(m.messages[1].degraded_reason);
  EXPECT_EQ(m.messages[1].ord, 3);
  // An empty optional never equals a plain value, so this also shows that a value was stored.
  EXPECT_EQ(m.messages[1].tokens_in, 12);
  EXPECT_FALSE(m.messages[1].latency_ms);
  EXPECT_TRUE(m.messages[1].failed);
}

// The manifest array stops after pages and the kb array after mountedPath, which is allowed
// because the members left are optional. The second document mixes forms, an object inside an
// array, as every record picks its own.
TEST(ParseBackupManifest, ArrayFormsReadMembersByPosition) {
  const BackupManifest m =
      parse_ok(R"(["tessaloom-kb-backup", 1, null, ["Name", "note", null, "u", "/m"],)"
               R"( [["d", "n", "p", "TXT", 7, "e", "upload", "t", "h"]],)"
               R"( [["d", 3, 0, "page text"]]])");
  EXPECT_EQ(m.version, 1u);
  EXPECT_FALSE(m.embed_signature);
  EXPECT_EQ(m.kb.name, "Name");
  EXPECT_EQ(m.kb.note, "note");
  EXPECT_FALSE(m.kb.created_at);
  EXPECT_EQ(m.kb.updated_at, "u");
  EXPECT_EQ(m.kb.mounted_path, "/m");
  EXPECT_FALSE(m.kb.ignore_rules);
  ASSERT_EQ(m.docs.size(), 1u);
  EXPECT_EQ(m.docs[0].size_bytes, 7);
  EXPECT_EQ(m.docs[0].hash, "h");
  ASSERT_EQ(m.pages.size(), 1u);
  EXPECT_EQ(m.pages[0].doc_id, "d");
  EXPECT_EQ(m.pages[0].page, 3);
  EXPECT_EQ(m.pages[0].ord, 0);
  EXPECT_EQ(m.pages[0].text, "page text");

  // Four elements with the signature null: no signature, empty lists.
  const BackupManifest short_form = parse_ok(R"(["tessaloom-kb-backup", 2, null, {"name":"K"}])");
  EXPECT_FALSE(short_form.embed_signature);
  EXPECT_TRUE(short_form.docs.empty());
}

TEST(ParseBackupManifest, ReadsAnyLayoutOrderAndUndeclaredKeys) {
  const std::string text =
      "\r\n\t {\"kb\" : {\"n\\u0061me\":\"K\\u00e9 \\ud83d\\ude00\",\"id\":1,\"id\":[{}]},\n"
      "  \"exportedAt\": \"2025\", \"embedDim\": 384, \"extra\": {\"a\": [1, -2.5e3, true]},\n"
      "  \"version\": 3, \"format\": \"other\", \"embedSignature\": \"hash:64\"}\n\n  \t";
  const BackupManifest m = parse_ok(text);
  // The pair D83D DE00 is one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in
  // UTF-8.
  EXPECT_EQ(m.kb.name, "K\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(m.version, 3u);  // taken as it is; the import refuses it
  EXPECT_EQ(m.format, "other");
  EXPECT_EQ(m.embed_signature, "hash:64");
}

// Covers both ends of the range. The lower one has the magnitude 2^63, one more than the largest
// positive value, so it passes only because the sign is considered before the limit.
TEST(ParseBackupManifest, IntegerRangeIsSigned64Bit) {
  const BackupManifest m = parse_ok(manifest(
      R"("vectors":[{"chunkId":"a","dim":9223372036854775807,"vec":"","space":-9223372036854775808}])"));
  ASSERT_EQ(m.vectors.size(), 1u);
  EXPECT_EQ(m.vectors[0].dim, INT64_MAX);
  EXPECT_EQ(m.vectors[0].space, INT64_MIN);
}

}  // namespace
}  // namespace tess::backup
