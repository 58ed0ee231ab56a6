/*
 * Checks the record readers through their public functions, mostly with tables that pair a JSON
 * input with the exact outcome. Small helpers flatten a result to one string, either "ok:" with a
 * few members or the bare error message, so that success and failure fit in the same table. The
 * error texts are compared word for word, which makes their wording part of what these tests hold
 * fixed. Evidence, trust and embedding inputs are read from text, while model and chat inputs go
 * through a parsed Json value first, and the two paths differ on repeated keys and on the order of
 * errors.
 */
#include <gtest/gtest.h>

#include "base/testing/json_value.h"
#include "records/record_json.h"

namespace tess {
namespace {

using testing::json_value;

// One complete object without list brackets, so that cases can place it in a list next to other
// elements.
constexpr const char* kEvidenceA =
    R"({"chunkId":"c1","docId":"d1","kbId":"k1","docName":"a.md","page":3,"snippet":"s","score":0.5})";

// Shows only the chunk id and page of each element, which is enough to tell count and order. Two
// elements give "ok:c1@3;c2@0;", and an empty list gives just "ok:".
std::string evidence_outcome(std::string_view text) {
  Result<std::vector<Evidence>> list = read_evidence_list(text);
  if (!list.ok()) return list.error().message();
  std::string out = "ok:";
  for (const Evidence& e : *list) out += e.chunk_id + "@" + std::to_string(e.page) + ";";
  return out;
}

// Matching is exact: a different capital or the snake case form of the member name is an unknown
// key, not a near match.
TEST(EvidenceReader, KeyTable) {
  EXPECT_EQ(visit_evidence_field("chunkId"), std::optional<size_t>(0));
  EXPECT_EQ(visit_evidence_field("score"), std::optional<size_t>(6));
  EXPECT_EQ(visit_evidence_field("ChunkId"), std::nullopt);
  EXPECT_EQ(visit_evidence_field("chunk_id"), std::nullopt);
  EXPECT_EQ(visit_evidence_field("extra"), std::nullopt);
}

TEST(EvidenceReader, StoredListCases) {
  struct Case {
    std::string json;
    const char* want;
  };
  // The brackets must balance, so that the nesting depth is the only reason to refuse the input.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  // The array cases pin down positional reading. With six elements the score at index 6 is
  // missing, which reports length 6; an eighth element is refused as one too many. The object
  // cases show that unknown keys are skipped with their whole value, while a repeated known key is
  // an error even when both values agree. The page 3.0 is refused because a float is not taken for
  // an integer, although an integer score is taken for a float.
  const Case cases[] = {
      {"[]", "ok:"},
      {" [ ] \n", "ok:"},
      {std::string("[") + kEvidenceA + "," +
           R"({"chunkId":"c2","docId":"d1","kbId":"k1","docName":"a.md","page":0,"snippet":"","score":1})" +
           "]",
       "ok:c1@3;c2@0;"},
      {R"([{"extra":{"x":[1,2]},"chunkId":"c1","docId":"d1","kbId":"k1","docName":"a.md","page":3,"snippet":"s","score":0.5}])",
       "ok:c1@3;"},
      {R"([{"chunkId":"c1","docId":"d1","kbId":"k1","docName":"a.md","page":3,"snippet":"s"}])",
       "missing field `score`"},
      {R"([{"chunkId":"c1","docId":"d1","kbId":"k1","docName":"a.md","page":3.0,"snippet":"s","score":0.5}])",
       "invalid type: floating point `3.0`, expected u32"},
      {R"([{"chunkId":"c1","docId":"d1","kbId":"k1","docName":"a.md","page":-1,"snippet":"s","score":0.5}])",
       "invalid value: integer `-1`, expected u32"},
      {R"([{"chunkId":null,"docId":"d1","kbId":"k1","docName":"a.md","page":3,"snippet":"s","score":0.5}])",
       "invalid type: null, expected a string"},
      {R"([{"chunkId":"c1","chunkId":"c1","docId":"d1","kbId":"k1","docName":"a.md","page":3,"snippet":"s","score":0.5}])",
       "duplicate field `chunkId`"},
      {R"([["c1","d1","k1","a.md",3,"s",0.5]])", "ok:c1@3;"},
      {R"([["c1","d1","k1","a.md",3,"s"]])",
       "invalid length 6, expected struct Evidence with 7 elements"},
      {R"([["c1","d1","k1","a.md",3,"s",0.5,"x"]])",
       "invalid length 8, expected fewer elements in array"},
      {std::string("[") + kEvidenceA + ",1]",
       "invalid type: integer `1`, expected struct Evidence"},
      {R"({"chunkId":"c1"})", "invalid type: map, expected a sequence"},
      // Nesting inside an ignored key still counts: 1 + 1 + 127 levels.
      {R"([{"extra":)" + deep + "}]", "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(evidence_outcome(c.json), c.want);
  }
  // Trailing garbage is an error, not a shorter list.
  const std::string trailing = std::string("[") + kEvidenceA + "] []";
  // rfind with position 0 can match only at the start, so this tests for the prefix and leaves the
  // rest of the parser's message open.
  EXPECT_EQ(evidence_outcome(trailing).rfind("parse error", 0), 0u);
}

TEST(EvidenceReader, ReadsBackWhatTheWriterWrote) {
  // Picks values that are easy to damage on the way: non-ASCII text, quotes, a newline, a control
  // character, a score with many digits, empty strings and the largest u32.
  const std::vector<Evidence> list = {
      {"c1", "d1", "k1", "名前 \"q\"\n", 7, "snip\x01\t", 0.1234567890123},
      {"c2", "d2", "k2", "", 4294967295u, "", 0.0},
  };
  const std::string text = evidence_list_to_json(list);
  Result<std::vector<Evidence>> back = read_evidence_list(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].doc_name, list[0].doc_name);
  EXPECT_EQ((*back)[0].snippet, list[0].snippet);
  // Exact equality on a double is intended: the writer must emit enough digits to give back the
  // same value.
  EXPECT_EQ((*back)[0].score, list[0].score);
  EXPECT_EQ((*back)[1].page, 4294967295u);
  // Writing the result again covers the members that are not compared one by one above.
  EXPECT_EQ(evidence_list_to_json(*back), text);
  // An integer score reads as a float.
  Result<std::vector<Evidence>> one = read_evidence_list(
      R"([{"chunkId":"c","docId":"d","kbId":"k","docName":"n","page":1,"snippet":"s","score":1}])");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ((*one)[0].score, 1.0);
}

// The members stand without their braces so that a case can append or cut some before closing the
// object. Only required keys are present. The integer temperature and the negative maxTokens are
// deliberate, as both must read.
constexpr const char* kModelBase =
    R"("provider":"openai","apiKey":"","endpoint":"","model":"gpt-4o","temperature":1,)"
    R"("topP":0.9,"maxTokens":-5,"timeout":30)";

// The API key, endpoint and topP are left out of the string, so a case cannot notice a change in
// those. Doubles print with six decimals, hence 1.000000.
std::string model_outcome(const std::string& json) {
  Result<ModelCfg> cfg = read_model_cfg(json_value(json));
  if (!cfg.ok()) return cfg.error().message();
  return "ok:" + cfg->provider + "|" + cfg->mode + "|" + cfg->model + "|" +
         std::to_string(cfg->temperature) + "|" + std::to_string(cfg->max_tokens) + "|" +
         std::to_string(cfg->timeout) + "|" + std::to_string(cfg->first_token_timeout) + "|" +
         cfg->proxy;
}

// The last index is 10, which the optional proxy holds. A trailing space is enough to make a key
// unknown.
TEST(ModelCfgReader, KeyTable) {
  EXPECT_EQ(visit_model_cfg_field("provider"), std::optional<size_t>(0));
  EXPECT_EQ(visit_model_cfg_field("model"), std::optional<size_t>(4));
  EXPECT_EQ(visit_model_cfg_field("proxy"), std::optional<size_t>(10));
  EXPECT_EQ(visit_model_cfg_field("Model"), std::nullopt);
  EXPECT_EQ(visit_model_cfg_field("api_key"), std::nullopt);
  EXPECT_EQ(visit_model_cfg_field("apiKey "), std::nullopt);
}

TEST(ModelCfgReader, Cases) {
  const std::string base = kModelBase;
  // Cuts the first occurrence of a fragment. The fragment must bring one comma along, a leading
  // one for a later member and a trailing one for the first, or the remaining text is not valid
  // JSON.
  auto without = [&](const std::string& key_value) {
    std::string s = base;
    const size_t at = s.find(key_value);
    EXPECT_NE(at, std::string::npos) << key_value;
    s.erase(at, key_value.size());
    return s;
  };
  struct Case {
    std::string json;
    const char* want;
  };
  // The length in an array error is the index of the first required element that is absent, not
  // the number of elements given. For ["openai"], index 1 is the optional mode and is passed over,
  // then apiKey at index 2 is missing, so the message says length 2. In the object cases a second
  // maxTokens or proxy replaces the first while the text is parsed, so the error concerns the
  // later value and not a duplicate. A missing key is reported in table order: without both
  // provider and topP, provider is named.
  const Case cases[] = {
      {"{" + base + "}", "ok:openai||gpt-4o|1.000000|-5|30|0|"},
      {"{" + base + R"(,"mode":"gateway","firstTokenTimeout":9,"proxy":"socks5://h:1","x":null})",
       "ok:openai|gateway|gpt-4o|1.000000|-5|30|9|socks5://h:1"},
      {"{" + without(R"(,"topP":0.9)") + "}", "missing field `topP`"},
      {R"({"apiKey":"","endpoint":"","model":"m","temperature":1,"maxTokens":1,"timeout":1})",
       "missing field `provider`"},
      {"{" + without(R"("provider":"openai",)") + "}", "missing field `provider`"},
      {"{" + without(R"("model":"gpt-4o",)") + R"(,"Model":"gpt-4o"})", "missing field `model`"},
      {"{" + without(R"("apiKey":"",)") + R"(,"api_key":"k"})", "missing field `apiKey`"},
      {"{" + base + R"(,"maxTokens":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {"{" + without(R"(,"timeout":30)") + R"(,"timeout":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"{" + base + R"(,"proxy":null})", "invalid type: null, expected a string"},
      {"{" + without(R"(,"topP":0.9)") + R"(,"topP":"0.9"})",
       "invalid type: string \"0.9\", expected f64"},
      {R"(["openai","","k","e","m",0.5,1,100,60,0])", "ok:openai||m|0.500000|100|60|0|"},
      {R"(["openai","","k","e","m",0.5,1,100,60])", "ok:openai||m|0.500000|100|60|0|"},
      {R"(["openai","gateway","k","e","m",0.5,1,100,60,7,"p"])",
       "ok:openai|gateway|m|0.500000|100|60|7|p"},
      {R"(["openai","","k","e","m",0.5,1,100])",
       "invalid length 8, expected struct ModelCfg with 11 elements"},
      {R"(["openai"])", "invalid length 2, expected struct ModelCfg with 11 elements"},
      {R"(["openai","","k","e","m",0.5,1,100,60,7,"p",1])",
       "invalid length 12, expected fewer elements in array"},
      {R"("openai")", "invalid type: string \"openai\", expected struct ModelCfg"},
      {"null", "invalid type: null, expected struct ModelCfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(model_outcome(c.json), c.want);
  }
}

TEST(ModelCfgReader, ReportsMembersInKeyOrder) {
  // Both maxTokens and apiKey are wrong: the argument object is visited in key order.
  const Json value = json_value("{" + std::string(kModelBase) + R"(,"maxTokens":1.5,"apiKey":3})");
  Result<ModelCfg> cfg = read_model_cfg(value);
  ASSERT_FALSE(cfg.ok());
  // In key order apiKey comes before maxTokens, so its error is met first although the text has it
  // last.
  EXPECT_EQ(cfg.error().message(), "invalid type: integer `3`, expected a string");
}

TEST(ChatRequestReader, Cases) {
  const std::string model = std::string("{") + kModelBase + "}";
  struct Case {
    std::string json;
    const char* want;
  };
  // Empty session ids and a topK of 0 pass, as the reader checks types and ranges but not meaning.
  // 18446744073709551615 is the largest u64 and must arrive without passing through a double. The
  // nested model may be an object or an array, independent of the form of the outer record, and
  // its errors come through unchanged.
  const Case cases[] = {
      {R"({"sessionId":"","query":"q?","kbId":"kb_1","topK":0,"model":)" + model + "}",
       "ok:|q?|kb_1|gpt-4o|0"},
      {R"({"sessionId":"ses_1","query":"q","kbId":"k","topK":18446744073709551615,"model":)" +
           model + "}",
       "ok:ses_1|q|k|gpt-4o|18446744073709551615"},
      {R"({"query":"q","kbId":"k","topK":1,"model":)" + model + "}", "missing field `sessionId`"},
      {R"({"sessionId":"","query":"q","kbId":"k","topK":-1,"model":)" + model + "}",
       "invalid value: integer `-1`, expected u64"},
      {R"({"sessionId":"","query":"q","kbId":"k","topK":2.5,"model":)" + model + "}",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"sessionId":"","query":"q","kbId":"k","topK":1,"model":"gpt"})",
       "invalid type: string \"gpt\", expected struct ModelCfg"},
      {R"({"sessionId":"","query":"q","kbId":"k","topK":1,"model":{"provider":"p"}})",
       "missing field `apiKey`"},
      {R"(["s","q","k",["p","","k","e","m",0.5,1,100,60],3])", "ok:s|q|k|m|3"},
      {R"(["s","q","k",["p","","k","e","m",0.5,1,100,60]])",
       "invalid length 4, expected struct ChatRequest with 5 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<ChatRequest> req = read_chat_request(json_value(c.json));
    const std::string got = req.ok()
                                ? "ok:" + req->session_id + "|" + req->query + "|" + req->kb_id +
                                      "|" + req->model.model + "|" + std::to_string(req->top_k)
                                : req.error().message();
    EXPECT_EQ(got, c.want);
  }
}

// Run through ArgReader, the reader's message gets a prefix with the argument and the command. The
// same prefix is used when the argument itself is absent, which is found before the record reader
// has anything to read.
TEST(ChatRequestReader, ArgumentErrorNamesArgumentAndCommand) {
  const Json args = json_value(R"({"model":{"provider":"openai"}})");
  Result<ModelCfg> cfg = ArgReader("model_test", args).record("model", read_model_cfg);
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message(),
            "invalid args `model` for command `model_test`: missing field `apiKey`");
  Result<ChatRequest> req =
      ArgReader("chat_stream", Json::object()).record("req", read_chat_request);
  ASSERT_FALSE(req.ok());
  EXPECT_EQ(
      req.error().message(),
      "invalid args `req` for command `chat_stream`: command chat_stream missing required key "
      "req");
}

// The version and estimated members are not set here, yet the cases below search for "version":4
// and "estimated":false, so they rely on the defaults of TrustSnapshot.
TrustSnapshot sample_trust() {
  TrustSnapshot t;
  t.score = 0.456;
  t.band = "weak";
  t.behavior = "flag";
  TrustSignal s1{"citation", 0.5, 0.24, 0.12, R"({"cited":1,"markers":2})"};
  TrustSignal s2{"history", std::nullopt, 0.14, 0, R"({"available":false,"total":0})"};
  // The pair covers both forms of value: the first signal has 0.5, with 0.5 times 0.24 giving its
  // contribution of 0.12, and the second has none and is written as null.
  t.signals = {s1, s2};
  t.caps = {"degraded", "no_citations"};
  t.model = "m";
  t.latency_ms = 99;
  t.citations = {2, 1, 1, 0.5};
  return t;
}

TEST(TrustReader, RoundTrip) {
  const std::string text = trust_to_json(sample_trust());
  // Whitespace on both sides must not matter.
  Result<TrustSnapshot> back = trust_from_json(" \n" + text + "\t ");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(trust_to_json(*back), text);
  ASSERT_EQ(back->signals.size(), 2u);
  EXPECT_FALSE(back->signals[1].value.has_value());
  // The text is compared literally, so the sample's facts must already be in the compact form that
  // the reader produces.
  EXPECT_EQ(back->signals[0].facts, R"({"cited":1,"markers":2})");
  EXPECT_EQ(back->citations.invalid, 1u);
}

TEST(TrustReader, Cases) {
  const std::string good = trust_to_json(sample_trust());
  // Only the first hit is replaced. That is why the markers cases search for "markers":2,"valid":
  // the shorter "markers":2 also occurs earlier, inside the facts of the first signal.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    return s;
  };
  struct Case {
    std::string json;
    const char* want;  // "ok" or the error
  };
  // A value may be missing from an object but not from an array. In ["history",0.14,0,{}] the
  // elements shift by one: 0.14 is read as the value, 0 as the weight, and the map then lands on
  // the contribution, which expects f64. 4294967296 is one more than a u32 can hold.
  const Case cases[] = {
      {replace(R"("value":0.5,)", ""), "ok"},
      {replace(R"("weight":0.24,)", ""), "missing field `weight`"},
      {replace(R"("score":0.456,)", R"("score":0.456,"note":{"a":[1]},)"), "ok"},
      {replace(R"("score":0.456,)", R"("score":0.456,"score":0.5,)"), "duplicate field `score`"},
      {replace(R"("markers":2,"valid")", R"("markers":-1,"valid")"),
       "invalid value: integer `-1`, expected u64"},
      {replace(R"("markers":2,"valid")", R"("markers":1.5,"valid")"),
       "invalid type: floating point `1.5`, expected u64"},
      {replace(R"("version":4)", R"("version":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {replace(R"("caps":["degraded","no_citations"])", R"("caps":["degraded",7])"),
       "invalid type: integer `7`, expected a string"},
      {replace(R"("facts":{"cited":1,"markers":2})", R"("facts":"anything")"), "ok"},
      {replace(R"("estimated":false,)", ""), "missing field `estimated`"},
      {R"([0.1,"weak","flag",[["history",null,0.14,0,{}]],[],true,"",0,[0,0,0,0],4])", "ok"},
      {R"([0.1,"weak","flag",[["history",0.14,0,{}]],[],true,"",0,[0,0,0,0],4])",
       "invalid type: map, expected f64"},
      {R"([0.1,"weak","flag",[],[],true,"",0,[0,0,0,0]])",
       "invalid length 9, expected struct TrustSnapshot with 10 elements"},
      {R"([0.1,"weak","flag",[["history",null,0.14,0]],[],true,"",0,[0,0,0,0],4])",
       "invalid length 4, expected struct TrustSignal with 5 elements"},
      {"   ", ""},
      {good + " x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<TrustSnapshot> t = trust_from_json(c.json);
    if (std::string(c.want) == "ok") {
      EXPECT_TRUE(t.ok()) << t.error().message();
    } else {
      ASSERT_FALSE(t.ok());
      // An empty want accepts any error, for inputs where only the failure matters and not the
      // parser's wording.
      if (*c.want != '\0') {
        EXPECT_EQ(t.error().message(), c.want);
      }
    }
  }
}

// The extra keys, and an index that comes before or after the vector, must not disturb the read.
// An empty embedding is accepted, so callers have to check the width themselves.
TEST(EmbedReader, Cases) {
  Result<std::vector<EmbedItem>> items = read_embed_response(
      R"({"object":"list","data":[{"embedding":[1,2.5,-3],"index":0},{"index":1,"embedding":[]}],"model":"m"})");
  ASSERT_TRUE(items.ok()) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].embedding, (std::vector<float>{1.0f, 2.5f, -3.0f}));
  EXPECT_TRUE((*items)[1].embedding.empty());

  struct Case {
    const char* json;
    const char* want;
  };
  // 1e39 is a valid double but beyond the largest float, about 3.4e38, so it must be refused and
  // not turn into infinity.
  const Case cases[] = {
      {R"({"model":"m"})", "missing field `data`"},
      {R"({"data":[{"index":0}]})", "missing field `embedding`"},
      {R"({"data":[{"embedding":[1,"2"]}]})", "invalid type: string \"2\", expected f32"},
      {R"({"data":{"embedding":[1]}})", "invalid type: map, expected a sequence"},
      {R"({"data":[{"embedding":[1e39]}]})", "invalid value: floating point `1e39`, expected f32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<std::vector<EmbedItem>> r = read_embed_response(c.json);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace tess
