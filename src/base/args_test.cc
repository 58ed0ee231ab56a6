#include "base/args.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "base/json.h"

namespace tess {
namespace {

Json parse(std::string_view text) {
  Result<Json> value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

std::string nested_arrays(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

// Reads `text` with `read` and renders the outcome as "ok:<value>" or the error text.
std::string outcome(std::string_view text, const std::function<std::string(JsonReader&)>& read) {
  Result<JsonReader> reader = JsonReader::from_text(text);
  if (!reader.ok()) return reader.error().message();
  return read(*reader);
}

template <typename T>
std::string show(Result<T> r) {
  if (!r.ok()) return r.error().message();
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok:" + *r;
  } else {
    return "ok:" + std::to_string(*r);
  }
}

TEST(JsonReader, TypedReadsAcceptOnlyTheirKind) {
  using Read = std::function<std::string(JsonReader&)>;
  const Read u32 = [](JsonReader& r) { return show(r.read_u32()); };
  const Read i64 = [](JsonReader& r) { return show(r.read_i64()); };
  const Read usize = [](JsonReader& r) { return show(r.read_usize()); };
  const Read f64 = [](JsonReader& r) { return show(r.read_f64()); };
  const Read f32 = [](JsonReader& r) { return show(r.read_f32()); };
  const Read flag = [](JsonReader& r) { return show(r.read_bool()); };
  const Read text = [](JsonReader& r) { return show(r.read_string()); };
  struct Case {
    const char* json;
    const Read* read;
    const char* want;
  };
  const Case cases[] = {
      {"0", &u32, "ok:0"},
      {"4294967295", &u32, "ok:4294967295"},
      {"4294967296", &u32, "invalid value: integer `4294967296`, expected u32"},
      {"-1", &u32, "invalid value: integer `-1`, expected u32"},
      {"2.5", &u32, "invalid type: floating point `2.5`, expected u32"},
      {"3.0", &u32, "invalid type: floating point `3.0`, expected u32"},
      {"1e2", &u32, "invalid type: floating point `100.0`, expected u32"},
      {"\"100\"", &u32, "invalid type: string \"100\", expected u32"},
      {"true", &u32, "invalid type: boolean `true`, expected u32"},
      {"null", &u32, "invalid type: null, expected u32"},
      {"[]", &u32, "invalid type: sequence, expected u32"},
      {"{}", &u32, "invalid type: map, expected u32"},
      {"-9223372036854775808", &i64, "ok:-9223372036854775808"},
      {"9223372036854775807", &i64, "ok:9223372036854775807"},
      {"9223372036854775808", &i64, "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.5", &i64, "invalid type: floating point `1.5`, expected i64"},
      {"-5", &i64, "ok:-5"},
      {"0", &usize, "ok:0"},
      {"18446744073709551615", &usize, "ok:18446744073709551615"},
      {"18446744073709551616", &usize,
       "invalid type: floating point `1.8446744073709552e19`, expected usize"},
      {"-3", &usize, "invalid value: integer `-3`, expected usize"},
      {"1", &f64, "ok:1.000000"},
      {"-2.5", &f64, "ok:-2.500000"},
      {"\"1\"", &f64, "invalid type: string \"1\", expected f64"},
      {"16777217", &f32, "ok:16777216.000000"},
      {"1e300", &f32, "invalid value: floating point `1e300`, expected f32"},
      {"true", &flag, "ok:1"},
      {"1", &flag, "invalid type: integer `1`, expected a boolean"},
      {"\"a\\nb\"", &text, "ok:a\nb"},
      {"1", &text, "invalid type: integer `1`, expected a string"},
      {"null", &text, "invalid type: null, expected a string"},
      {"\"q\\\"\"", &u32, "invalid type: string \"q\\\"\", expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(c.json, *c.read), c.want);
  }
}

TEST(JsonReader, WholeTextOnlyWithWhiteSpaceAround) {
  EXPECT_TRUE(JsonReader::from_text(" \t\r\n[\"a\"] \n").ok());
  for (const char* bad : {"[\"a\"] x", "[\"a\"],", "[\"a\"][]", "", "   ", "[\"a\"", "nul", "[1,]",
                          "{\"a\" 1}", "\"\xff\""}) {
    SCOPED_TRACE(bad);
    Result<JsonReader> reader = JsonReader::from_text(bad);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().message().rfind("parse error at line ", 0), 0u)
        << reader.error().message();
  }
}

TEST(JsonReader, RefusesNestingDeeperThan128) {
  EXPECT_TRUE(JsonReader::from_text(nested_arrays(128)).ok());
  Result<JsonReader> deep = JsonReader::from_text(nested_arrays(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded");
  // Objects count as levels too.
  std::string mixed = nested_arrays(128);
  mixed.insert(64, "{\"k\":");
  mixed.insert(mixed.size() - 64, "}");
  ASSERT_FALSE(JsonReader::from_text(mixed).ok());

  Json value = Json::array();
  for (int i = 1; i < 128; ++i) value = Json::array({value});
  EXPECT_TRUE(JsonReader::from_value(value).ok());
  value = Json::array({value});
  ASSERT_FALSE(JsonReader::from_value(value).ok());
}

TEST(JsonReader, ReadAnyRebuildsTheValue) {
  Result<JsonReader> reader = JsonReader::from_text(
      R"({"b":[1,-2,2.5,"x",null,true],"a":{},"a":{"c":18446744073709551615}})");
  ASSERT_TRUE(reader.ok());
  const Json value = reader->read_any();
  EXPECT_TRUE(reader->at_end());
  EXPECT_EQ(value, parse(R"({"a":{"c":18446744073709551615},"b":[1,-2,2.5,"x",null,true]})"));
}

TEST(ListReaders, AllOrNothing) {
  struct Case {
    const char* json;
    const char* want;  // elements joined by '|', or the error
  };
  const Case cases[] = {
      {"[]", "ok:"},
      {R"(["a","b"])", "ok:a|b"},
      {R"(["a",1])", "invalid type: integer `1`, expected a string"},
      {R"("a")", "invalid type: string \"a\", expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([["a"]])", "invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<std::vector<std::string>> list = visit_text_array(parse(c.json));
    std::string got;
    if (list.ok()) {
      got = "ok:";
      for (size_t i = 0; i < list->size(); ++i) got += (i ? "|" : "") + (*list)[i];
    } else {
      got = list.error().message();
    }
    EXPECT_EQ(got, c.want);
    // The stored-text reader gives the same outcome.
    Result<std::vector<std::string>> stored = read_text_list(c.json);
    EXPECT_EQ(stored.ok(), list.ok());
    if (!list.ok()) {
      EXPECT_EQ(stored.error().message(), list.error().message());
    }
  }
}

TEST(ListReaders, StoredTextWithTrailingGarbageIsNoShorterList) {
  Result<std::vector<std::string>> ids = read_text_list(R"(["c_0000","c_0001"] ,"x")");
  ASSERT_FALSE(ids.ok());
  Result<std::vector<std::string>> ok = read_text_list("  [\"c_0000\",\"c_0001\"]\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<std::string>{"c_0000", "c_0001"}));
}

TEST(ListReaders, FloatsAcceptIntegers) {
  Result<JsonReader> reader = JsonReader::from_text("[1, 2.5, -3]");
  ASSERT_TRUE(reader.ok());
  Result<std::vector<float>> floats = visit_f32_seq(*reader);
  ASSERT_TRUE(floats.ok());
  EXPECT_EQ(*floats, (std::vector<float>{1.0f, 2.5f, -3.0f}));

  Result<JsonReader> bad = JsonReader::from_text("[1, \"2\"]");
  ASSERT_TRUE(bad.ok());
  Result<std::vector<float>> none = visit_f32_seq(*bad);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "invalid type: string \"2\", expected f32");
}

// A small record: name (required), mode (defaulted), count (required).
struct Toy {
  std::string name;
  std::string mode = "default";
  int64_t count = 0;
};

constexpr std::array<RecordField, 3> kToyFields = {{
    {"name"},
    {"mode", false, false},
    {"count"},
}};

std::string read_toy(std::string_view text) {
  Result<JsonReader> reader = JsonReader::from_text(text);
  if (!reader.ok()) return reader.error().message();
  Toy toy;
  Status status = read_record(*reader, "Toy", kToyFields, [&](size_t i, JsonReader& r) -> Status {
    switch (i) {
      case 0: {
        TESS_ASSIGN_OR_RETURN(toy.name, r.read_string());
        return ok_status();
      }
      case 1: {
        TESS_ASSIGN_OR_RETURN(toy.mode, r.read_string());
        return ok_status();
      }
      default: {
        TESS_ASSIGN_OR_RETURN(toy.count, r.read_i64());
        return ok_status();
      }
    }
  });
  if (!status.ok()) return status.error().message();
  return "ok:" + toy.name + "," + toy.mode + "," + std::to_string(toy.count);
}

TEST(ReadRecord, ObjectOrArrayForm) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"({"name":"n","count":2})", "ok:n,default,2"},
      {R"({"count":2,"extra":{"deep":[1,2]},"name":"n","mode":"m"})", "ok:n,m,2"},
      {R"({"Name":"n","count":2})", "missing field `name`"},
      {R"({})", "missing field `name`"},
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `count`"},
      {R"({"name":"n","name":"m","count":1})", "duplicate field `name`"},
      {R"({"name":null,"count":1})", "invalid type: null, expected a string"},
      {R"({"name":"n","mode":null,"count":1})", "invalid type: null, expected a string"},
      {R"({"name":"n","count":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"(["n","m",3])", "ok:n,m,3"},
      {R"(["n"])", "invalid length 2, expected struct Toy with 3 elements"},
      {R"([])", "invalid length 0, expected struct Toy with 3 elements"},
      {R"(["n","m",3,4,5])", "invalid length 5, expected fewer elements in array"},
      {R"("n")", "invalid type: string \"n\", expected struct Toy"},
      {R"(7)", "invalid type: integer `7`, expected struct Toy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_toy(c.json), c.want);
  }
  EXPECT_EQ(match_field("count", kToyFields), std::optional<size_t>(2));
  EXPECT_EQ(match_field("Count", kToyFields), std::nullopt);
  EXPECT_EQ(match_field("count ", kToyFields), std::nullopt);
}

// The dispatcher's pattern: arguments read in parameter order, the first failure ends it.
Result<std::string> kb_rename_glue(const ArgReader& args) {
  TESS_ASSIGN_OR_RETURN(std::string id, args.text("id"));
  TESS_ASSIGN_OR_RETURN(std::string name, args.text("name"));
  return id + "=" + name;
}

TEST(ArgReader, ReadsInParameterOrderAndStopsAtTheFirstFailure) {
  const Json none = Json::object();
  Result<std::string> r = kb_rename_glue(ArgReader("kb_rename", none));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "invalid args `id` for command `kb_rename`: command kb_rename missing required key id");

  const Json both = parse(R"({"id":"kb_1","name":"Docs","extra":1})");
  r = kb_rename_glue(ArgReader("kb_rename", both));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "kb_1=Docs");
}

TEST(ArgReader, KindsFollowTheArgumentTable) {
  using Read = std::function<std::string(const ArgReader&)>;
  auto opt = [](auto r) -> std::string {
    if (!r.ok()) return r.error().message();
    return r->has_value() ? "ok:" + std::to_string(**r) : "absent";
  };
  const Read doc_id = [](const ArgReader& a) { return show(a.text("docId")); };
  const Read doc_ids = [](const ArgReader& a) {
    auto r = a.texts("docIds");
    return r.ok() ? "ok:" + std::to_string(r->size()) : r.error().message();
  };
  const Read limit = [&](const ArgReader& a) { return opt(a.opt_u32("limit")); };
  const Read top_k = [&](const ArgReader& a) { return opt(a.opt_size("topK")); };
  const Read delay = [](const ArgReader& a) { return show(a.i64("delayMs")); };
  const Read pages = [](const ArgReader& a) { return show(a.flag("includePages")); };
  const Read kb_id = [](const ArgReader& a) {
    auto r = a.opt_text("kbId");
    return !r.ok() ? r.error().message() : r->has_value() ? "ok:" + **r : "absent";
  };
  const Read payload = [](const ArgReader& a) {
    auto r = a.json("payload");
    return r.ok() ? "ok:" + to_compact(*r) : r.error().message();
  };
  struct Case {
    const char* command;
    const char* args;
    const Read* read;
    const char* want;
  };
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
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const Json args = parse(c.args);
    EXPECT_EQ((*c.read)(ArgReader(c.command, args)), c.want);
  }
}

TEST(ArgReader, BytesPayloadFailsEveryKeyAlsoOptionalOnes) {
  const ArgReader args = ArgReader::bytes_payload("proxy_status");
  Result<std::optional<std::string>> proxy = args.opt_text("userProxy");
  ASSERT_FALSE(proxy.ok());
  EXPECT_EQ(proxy.error().message(),
            "invalid args `userProxy` for command `proxy_status`: command proxy_status expected a "
            "value for key userProxy but the IPC call used a bytes payload");
  EXPECT_FALSE(args.json("payload").ok());
}

TEST(ArgReader, PathArgumentsRefuseANulByte) {
  // The operating system ends a path at a NUL, so the call would act on another path than
  // the one it names.
  using Read = std::function<std::string(const ArgReader&)>;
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
    const Json args = parse(c.args);
    EXPECT_EQ((*c.read)(ArgReader(c.command, args)), c.want);
  }
  // Other texts keep every character they were given.
  const Json content = parse(R"({"content":"a\u0000b","path":"/tmp/x"})");
  Result<std::string> kept = ArgReader("save_file", content).text("content");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, std::string("a\0b", 3));
  EXPECT_TRUE(ArgReader("save_file", content).text("path").ok());
}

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
  const Json good = parse(R"({"pair":[2,3]})");
  Result<int64_t> sum = ArgReader("cmd", good).record("pair", read_pair_sum);
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(*sum, 5);

  const Json bad = parse(R"({"pair":"x"})");
  sum = ArgReader("cmd", bad).record("pair", read_pair_sum);
  ASSERT_FALSE(sum.ok());
  EXPECT_EQ(sum.error().message(),
            "invalid args `pair` for command `cmd`: invalid type: string \"x\", expected a pair");

  const Json null_pair = parse(R"({"pair":null})");
  EXPECT_FALSE(ArgReader("cmd", null_pair).record("pair", read_pair_sum).ok());
  EXPECT_FALSE(ArgReader("cmd", Json::object()).record("pair", read_pair_sum).ok());
}

}  // namespace
}  // namespace tess
