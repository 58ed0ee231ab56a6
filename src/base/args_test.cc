/*
 * Checks what `ArgReader` returns and the exact error texts it produces. Most cases sit in tables
 * that pair a command and its JSON arguments with a small function, which makes one read and
 * flattens the result to a string, so that successes and failures compare alike. Separate tests
 * cover the order of reads, byte payloads, NUL bytes in paths and records read by a caller's
 * function. The reader keeps a pointer to its arguments, so the JSON is held in a local wherever
 * the reader is used beyond one expression.
 */
#include "base/args.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/json_value.h"

#include "base/json.h"

namespace tess {
namespace {

using testing::json_value;

using testing::show;

// Stands in for a command handler: two required reads in a row, where a failure of the first
// returns before the second is tried.
Result<std::string> kb_rename_glue(const ArgReader& args) {
  TESS_ASSIGN_OR_RETURN(std::string id, args.text("id"));
  TESS_ASSIGN_OR_RETURN(std::string name, args.text("name"));
  return id + "=" + name;
}

TEST(ArgReader, ReadsInParameterOrderAndStopsAtTheFirstFailure) {
  // Both keys are missing, so the message shows which read ran first: it must name `id`, not
  // `name`.
  const Json none = Json::object();
  Result<std::string> r = kb_rename_glue(ArgReader("kb_rename", none));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "invalid args `id` for command `kb_rename`: command kb_rename missing required key id");

  // The `extra` key is never asked for and must not cause a failure.
  const Json both = json_value(R"({"id":"kb_1","name":"Docs","extra":1})");
  r = kb_rename_glue(ArgReader("kb_rename", both));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "kb_1=Docs");
}

TEST(ArgReader, KindsFollowTheArgumentTable) {
  using Read = std::function<std::string(const ArgReader&)>;
  // Flattens an optional number to one of three strings: the error message, "absent", or "ok:"
  // with the value. The first star opens the result, the second the optional.
  auto opt = [](auto r) -> std::string {
    if (!r.ok()) return r.error().message();
    return r->has_value() ? "ok:" + std::to_string(**r) : "absent";
  };
  const Read doc_id = [](const ArgReader& a) { return show(a.text("docId")); };
  // Only the count is shown on success, which is enough to tell an empty list, "ok:0", from an
  // error.
  const Read doc_ids = [](const ArgReader& a) {
    auto r = a.texts("docIds");
    return r.ok() ? "ok:" + std::to_string(r->size()) : r.error().message();
  };
  const Read limit = [&](const ArgReader& a) { return opt(a.opt_u32("limit")); };
  const Read top_k = [&](const ArgReader& a) { return opt(a.opt_size("topK")); };
  const Read delay = [](const ArgReader& a) { return show(a.i64("delayMs")); };
  const Read pages = [](const ArgReader& a) { return show(a.flag("includePages")); };
  // Has its own function because `opt` formats with `std::to_string`, which takes numbers and not
  // strings.
  const Read kb_id = [](const ArgReader& a) {
    auto r = a.opt_text("kbId");
    return !r.ok() ? r.error().message() : r->has_value() ? "ok:" + **r : "absent";
  };
  // Prints the value back as compact JSON, so that a nested value can be compared whole and a null
  // shows as "ok:null".
  const Read payload = [](const ArgReader& a) {
    auto r = a.json("payload");
    return r.ok() ? "ok:" + to_compact(*r) : r.error().message();
  };
  // `read` points at one of the functions above, so several rows can share it; those functions
  // must stay alive while the table is used.
  struct Case {
    const char* command;
    const char* args;
    const Read* read;
    const char* want;
  };
  // The rows separate cases that are easily confused. A required key fails differently when
  // missing and when null, while an optional one is "absent" both times. Arguments given as an
  // array count as lacking the key, even if the array holds its name. For `limit`, 4294967295 is
  // the largest uint32_t and passes, while 4294967296 and -1 are an invalid value and 2.5 is an
  // invalid type. Numbers such as 0, -5 and 999999 come back as given, which shows that nothing is
  // clamped.
  const Case cases[] = {
      {"doc_pages", "{}", &doc_id,
       "invalid args `docId` for command `doc_pages`: command doc_pages missing required key "
       "docId"},
      {"doc_pages", R"({"docId":null})", &doc_id,
       "invalid args `docId` for command `doc_pages`: invalid type: null, expected a string"},
      {"doc_pages", R"(["docId"])", &doc_id,
       "invalid args `docId` for command `doc_pages`: command doc_pages missing required key "
       "docId"},
      {"doc_delete", R"({"docIds":"doc_1"})", &doc_ids,
       "invalid args `docIds` for command `doc_delete`: invalid type: string \"doc_1\", expected "
       "a sequence"},
      {"doc_delete", R"({"docIds":["doc_1",1]})", &doc_ids,
       "invalid args `docIds` for command `doc_delete`: invalid type: integer `1`, expected a "
       "string"},
      {"doc_delete", R"({"docIds":[]})", &doc_ids, "ok:0"},
      {"chunk_list", R"({"limit":null})", &limit, "absent"},
      {"chunk_list", R"({})", &limit, "absent"},
      {"chunk_list", R"({"limit":4294967295})", &limit, "ok:4294967295"},
      {"chunk_list", R"({"limit":-1})", &limit,
       "invalid args `limit` for command `chunk_list`: invalid value: integer `-1`, expected u32"},
      {"chunk_list", R"({"limit":4294967296})", &limit,
       "invalid args `limit` for command `chunk_list`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"chunk_list", R"({"limit":2.5})", &limit,
       "invalid args `limit` for command `chunk_list`: invalid type: floating point `2.5`, "
       "expected u32"},
      {"evidence_search", R"({"topK":0})", &top_k, "ok:0"},
      {"evidence_search", R"({"topK":-3})", &top_k,
       "invalid args `topK` for command `evidence_search`: invalid value: integer `-3`, expected "
       "usize"},
      {"index_set_rate_limit", R"({"delayMs":-5})", &delay, "ok:-5"},
      {"index_set_rate_limit", R"({"delayMs":999999})", &delay, "ok:999999"},
      {"index_set_rate_limit", R"({"delayMs":1.5})", &delay,
       "invalid args `delayMs` for command `index_set_rate_limit`: invalid type: floating point "
       "`1.5`, expected i64"},
      {"index_set_rate_limit", R"({"delayMs":"100"})", &delay,
       "invalid args `delayMs` for command `index_set_rate_limit`: invalid type: string \"100\", "
       "expected i64"},
      {"doc_list", R"({"kbId":"kb_1"})", &pages,
       "invalid args `includePages` for command `doc_list`: command doc_list missing required key "
       "includePages"},
      {"doc_list", R"({"includePages":0})", &pages,
       "invalid args `includePages` for command `doc_list`: invalid type: integer `0`, expected a "
       "boolean"},
      {"doc_list", R"({"kbId":null,"includePages":true})", &kb_id, "absent"},
      {"doc_list", R"({"kbId":5})", &kb_id,
       "invalid args `kbId` for command `doc_list`: invalid type: integer `5`, expected a string"},
      {"feedback_set", R"({"payload":null})", &payload, "ok:null"},
      {"feedback_set", R"({"payload":{"b":[1,2.5]}})", &payload, R"(ok:{"b":[1,2.5]})"},
      {"feedback_set", R"({})", &payload,
       "invalid args `payload` for command `feedback_set`: command feedback_set missing required "
       "key payload"},
  };
  for (const Case& c : cases) {
    // Names the command and arguments in a failure, since the rows share one assertion.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const Json args = json_value(c.args);
    EXPECT_EQ((*c.read)(ArgReader(c.command, args)), c.want);
  }
}

// With a JSON object a missing optional key is absent, but a bytes payload has no keys to look in,
// so even an optional read must report an error.
TEST(ArgReader, BytesPayloadFailsEveryKeyAlsoOptionalOnes) {
  const ArgReader args = ArgReader::bytes_payload("proxy_status");
  Result<std::optional<std::string>> proxy = args.opt_text("userProxy");
  ASSERT_FALSE(proxy.ok());
  EXPECT_EQ(proxy.error().message(),
            "invalid args `userProxy` for command `proxy_status`: command proxy_status expected a "
            "value for key userProxy but the IPC call used a bytes payload");
  // `json` accepts any value, null included, yet it too must fail here because there is no value
  // to hand over.
  EXPECT_FALSE(args.json("payload").ok());
}

TEST(ArgReader, PathArgumentsRefuseANulByte) {
  // The operating system ends a path at a NUL, so the call would act on another path than
  // the one it names.
  using Read = std::function<std::string(const ArgReader&)>;
  // The three functions cover the three forms of path key, `path`, `paths` and a name ending in
  // `Path`, and with them the single, list and optional text reads.
  const Read path = [](const ArgReader& a) { return show(a.text("path")); };
  const Read paths = [](const ArgReader& a) {
    Result<std::vector<std::string>> r = a.texts("paths");
    return r.ok() ? "ok" : r.error().message();
  };
  const Read save_path = [](const ArgReader& a) {
    Result<std::optional<std::string>> r = a.opt_text("savePath");
    return r.ok() ? "ok" : r.error().message();
  };
  struct Case {
    const char* command;
    const char* args;
    const Read* read;
    std::string want;
  };
  const std::array cases = {
      Case{"kb_mount", R"({"path":"/some/dir\u0000"})", &path,
           "invalid args `path` for command `kb_mount`: a path must not contain a NUL byte"},
      Case{"doc_import", R"({"paths":["/a.txt","/b\u0000.txt"]})", &paths,
           "invalid args `paths` for command `doc_import`: a path must not contain a NUL byte"},
      Case{"audit_export_package", R"({"savePath":"\u0000"})", &save_path,
           "invalid args `savePath` for command `audit_export_package`: a path must not "
           "contain a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Json args = json_value(c.args);
    EXPECT_EQ((*c.read)(ArgReader(c.command, args)), c.want);
  }
  // Other texts keep every character they were given.
  const Json content = json_value(R"({"content":"a\u0000b","path":"/tmp/x"})");
  Result<std::string> kept = ArgReader("save_file", content).text("content");
  ASSERT_TRUE(kept.ok());
  // The length 3 is needed: built from the literal alone, the expected string would end at the NUL
  // and hold just "a".
  EXPECT_EQ(*kept, std::string("a\0b", 3));
  // A NUL under `content` does not spoil the `path` beside it, because each read checks only its
  // own key.
  EXPECT_TRUE(ArgReader("save_file", content).text("path").ok());
}

// An example of a caller's record function. It opens its own reader on the value and returns bare
// messages, leaving the key and command for `record` to add. The text given to `begin_array`
// becomes the "expected a pair" part of a type error.
Result<int64_t> read_pair_sum(const Json& value) {
  TESS_ASSIGN_OR_RETURN(JsonReader reader, JsonReader::from_value(value));
  TESS_TRY(reader.begin_array("a pair"));
  int64_t sum = 0;
  while (reader.next_element()) {
    TESS_ASSIGN_OR_RETURN(int64_t v, reader.read_i64());
    sum += v;
  }
  return sum;
}

TEST(ArgReader, RecordArgumentsEmbedTheReadersMessage) {
  const Json good = json_value(R"({"pair":[2,3]})");
  // The result type is deduced from the signature of `read_pair_sum`. For [2,3] the sum runs 0, 2,
  // 5.
  Result<int64_t> sum = ArgReader("cmd", good).record("pair", read_pair_sum);
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(*sum, 5);

  // The string fails at `begin_array`, before any element is read, and the message must come out
  // wrapped exactly once.
  const Json bad = json_value(R"({"pair":"x"})");
  sum = ArgReader("cmd", bad).record("pair", read_pair_sum);
  ASSERT_FALSE(sum.ok());
  EXPECT_EQ(sum.error().message(),
            "invalid args `pair` for command `cmd`: invalid type: string \"x\", expected a pair");

  // These two fail at different points: a null is present, so it reaches `read_pair_sum` and is
  // refused there, while a missing key is refused before that function is called.
  const Json null_pair = json_value(R"({"pair":null})");
  EXPECT_FALSE(ArgReader("cmd", null_pair).record("pair", read_pair_sum).ok());
  // The temporary object lives until the end of the full expression, so the reader's pointer to it
  // holds for this call.
  EXPECT_FALSE(ArgReader("cmd", Json::object()).record("pair", read_pair_sum).ok());
}

}  // namespace
}  // namespace tess
