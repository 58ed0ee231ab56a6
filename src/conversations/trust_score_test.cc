/*
 * Pins the arithmetic of the trust score: citation counting, the five signals, the caps and bands,
 * the trigram helpers below the overlap signal, and the JSON form of the record. Most tests build
 * an input with answer_with, change what matters to them, run score_trust and look up one signal
 * by id. Expected values are either recomputed from their parts or written as literals. Exact fact
 * strings also fix which keys are stored and in what order.
 */
#include "conversations/trust_score.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/testing/json_value.h"
#include "conversations/citations.h"
#include "conversations/trigrams.h"
#include "records/record_json.h"

namespace tess::conversations {
namespace {

using ::tess::testing::json_value;

// Returns a reference into the snapshot, so the snapshot has to outlive it.
const TrustSignal& signal(const TrustSnapshot& t, std::string_view id) {
  for (const TrustSignal& s : t.signals) {
    if (s.id == id) return s;
  }
  // ADD_FAILURE does not leave the function, so something must still be returned; static storage
  // keeps that reference valid for the caller.
  static const TrustSignal missing;
  ADD_FAILURE() << "no signal " << id;
  return missing;
}

bool has_cap(const TrustSnapshot& t, std::string_view cap) {
  for (const std::string& c : t.caps) {
    if (c == cap) return true;
  }
  return false;
}

TrustInput answer_with(std::string answer, std::vector<TrustPassage> passages) {
  TrustInput in;
  in.answer = std::move(answer);
  in.passages = std::move(passages);
  in.model = "gpt-test";
  // Slow enough not to trigger the limit for long answers that arrive in under 250 ms, so latency
  // plays no part unless a test changes it.
  in.latency_ms = 500;
  return in;
}

// The default score of 0.8 makes each passage a strong match when no statistics are given. More
// than six passages would repeat a text and bring the overlap to 1.
std::vector<TrustPassage> distinct_passages(size_t n, double score = 0.8) {
  // No two share a trigram, so the overlap signal is 1.
  const char* texts[] = {"aaaaaa", "bbbbbb", "cccccc", "dddddd", "eeeeee", "ffffff"};
  std::vector<TrustPassage> out;
  for (size_t i = 0; i < n; ++i) out.push_back({texts[i % 6], score});
  return out;
}

// Markers counts each occurrence, while a repeated number adds once to valid or invalid: "[4] and
// [4]" has two markers but one invalid number. Coverage is the distinct valid numbers divided by
// the passages, and 0 when there are none.
TEST(CountCitations, CountsWellFormedMarkers) {
  struct Case {
    const char* answer;
    size_t passages;
    uint64_t markers, valid, invalid;
    double coverage;
  };
  const Case cases[] = {
      {"Two years [1].", 1, 1, 1, 0, 1.0},
      {"A [1] b [1] c \u30102\u3011.", 3, 3, 2, 0, 2.0 / 3},
      {"zero [0] and [00]", 2, 2, 0, 2, 0.0},
      {"[4] and [4]", 3, 2, 0, 1, 0.0},
      {"[1234] is four digits", 3, 1, 0, 1, 0.0},
      {"[12345] [ 1] [1\u3011 [] \u30101] [\uFF11]", 3, 0, 0, 0, 0.0},
      {"[[1]", 1, 1, 1, 0, 1.0},  // the second '[' opens the marker
      {"[2][3][9]", 2, 3, 1, 2, 0.5},
      {"[1]", 0, 1, 0, 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const CitationStats s = count_citations(c.answer, c.passages);
    EXPECT_EQ(s.markers, c.markers);
    EXPECT_EQ(s.valid, c.valid);
    EXPECT_EQ(s.invalid, c.invalid);
    EXPECT_DOUBLE_EQ(s.coverage, c.coverage);
  }
}

// Follows one answer through the whole computation. With a single passage and no feedback, overlap
// and history have no value, so the weights add up to 0.74 and not 1.
TEST(ScoreTrust, WorkedExampleWithStoredPassageScores) {
  TrustInput in = answer_with("The warranty lasts two years [1].", {{"Warranty: two years.", 0.7}});
  const TrustSnapshot t = score_trust(in);
  const double citation = 0.88;
  // The top score 0.7 lies 0.3 above the floor of 0.4 in a range of 0.55; the 0.4 at the end is
  // the full match share of one strong passage. Together they give about 0.727.
  const double retrieval = 0.6 * (0.3 / 0.55) + 0.4;
  const double generation = 0.85;
  const double w = 0.24 + 0.3 + 0.2;
  // (0.2112 + 0.2182 + 0.17) / 0.74 is about 0.80998, which rounds to 0.81 and falls in the
  // supported band.
  const double score = (citation * 0.24 + retrieval * 0.3 + generation * 0.2) / w;
  EXPECT_DOUBLE_EQ(*signal(t, "citation").value, citation);
  // Compared with a tolerance because 0.7 - 0.4 in floating point need not equal the literal 0.3
  // exactly.
  EXPECT_NEAR(*signal(t, "retrieval").value, retrieval, 1e-12);
  EXPECT_FALSE(signal(t, "overlap").value);
  EXPECT_DOUBLE_EQ(*signal(t, "generation").value, generation);
  EXPECT_FALSE(signal(t, "history").value);
  EXPECT_NEAR(signal(t, "citation").contribution, citation * 0.24 / w, 1e-12);
  // A signal left out of the average keeps the contribution of 0 it was created with.
  EXPECT_EQ(signal(t, "overlap").contribution, 0);
  EXPECT_DOUBLE_EQ(t.score, std::round(score * 1000) / 1000);
  EXPECT_DOUBLE_EQ(t.score, 0.81);
  EXPECT_EQ(t.band, "supported");
  EXPECT_EQ(t.behavior, "answer");
  EXPECT_TRUE(t.caps.empty());
  EXPECT_EQ(t.model, "gpt-test");
  EXPECT_EQ(t.latency_ms, 500);
  EXPECT_EQ(t.version, 4u);
  EXPECT_FALSE(t.estimated);
  // Facts are stored as text, so they are parsed before single keys are compared.
  const Json facts = json_value(signal(t, "retrieval").facts);
  EXPECT_EQ(facts["mode"], "stored");
  EXPECT_EQ(facts["estimated"], true);
  EXPECT_EQ(facts["pool"], 1);
  EXPECT_EQ(facts["strong"], 1);
  EXPECT_EQ(facts["weak"], 0);
  EXPECT_DOUBLE_EQ(facts["topCosine"].get<double>(), 0.7);
  EXPECT_TRUE(facts["topKeyword"].is_null());
}

TEST(ScoreTrust, CitationSignalScalesWithThePassageCount) {
  struct Case {
    const char* answer;
    size_t passages;
    std::optional<double> want;
  };
  // One of two cited is 0.5 * 0.94 = 0.47. In the last row the repeated [3] counts once, so two of
  // four passages are covered and no reduction applies.
  const Case cases[] = {
      {"No passages [1].", 0, std::nullopt},
      {"One [1].", 1, 0.88},
      {"Both [1][2].", 2, 0.94},
      {"One of two [2].", 2, 0.47},
      {"Two of four [1] [3] [3].", 4, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const TrustSnapshot t = score_trust(answer_with(c.answer, distinct_passages(c.passages)));
    const TrustSignal& s = signal(t, "citation");
    // Stops the test if one side has a value and the other has none, because the value is
    // dereferenced next.
    ASSERT_EQ(s.value.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_DOUBLE_EQ(*s.value, *c.want);
    }
    EXPECT_EQ(json_value(s.facts)["evidence"], c.passages);
  }
}

TEST(ScoreTrust, RetrievalSignalFromStatistics) {
  TrustInput in = answer_with("A [1] b [2] c [3] and enough text.", distinct_passages(3));
  // In order: top cosine, top keyword score, mode, strong, weak and the candidate count, which is
  // stored as "pool".
  in.stats = retrieval::RetrievalStats{0.7, 0.5, "hybrid", 1, 1, 40};
  const TrustSnapshot t = score_trust(in);
  const double v = 0.3 / 0.55;
  const double k = 0.35 / 0.7;
  const double base = (0.65 * v + 0.35 * k) * (1 - 0.2 * std::min(std::fabs(v - k), 0.4));
  // The two scaled scores, about 0.545 and 0.5, differ by 0.045, so the penalty is under one
  // percent and the base is about 0.525. One strong, one weak and one in between give a share of
  // 0.5, for a total near 0.515.
  EXPECT_NEAR(*signal(t, "retrieval").value, 0.6 * base + 0.4 * (1 + 0.5) / 3, 1e-12);
  const std::string& facts = signal(t, "retrieval").facts;
  // The keys come out sorted, although retrieval_signal sets mode first.
  EXPECT_EQ(facts, R"({"estimated":false,"mode":"hybrid","pool":40,"strong":1,"topCosine":0.7,)"
                   R"("topKeyword":0.5,"weak":1})");
}

// Each row names the exact list of caps, in the order they are applied, with the band and
// behaviour that result. max_score is an upper bound, except that 0.9 and 0 are also checked for
// equality below.
TEST(ScoreTrust, CapsBandsAndBehaviors) {
  struct Case {
    const char* name;
    TrustInput input;
    std::vector<std::string> caps;
    const char* band;
    const char* behavior;
    double max_score;
  };
  // Both retrieval scores sit at the top of their ranges, all three passages are strong, cited and
  // distinct, and the text is long enough. Every signal with a value is therefore 1, and each row
  // starts from the ceiling of 0.9.
  auto base = [] {
    TrustInput in = answer_with("A [1] b [2] c [3] and enough text.", distinct_passages(3));
    in.stats = retrieval::RetrievalStats{0.95, 0.85, "hybrid", 3, 0, 10};
    return in;
  };
  // Applies a change to a fresh copy of the base input, so rows cannot affect one another.
  auto with = [&](auto change) {
    TrustInput in = base();
    change(in);
    return in;
  };
  // A blank answer collects two ids, since it is empty after trimming and cites nothing although
  // passages exist. An answer without evidence collects one, because no_citations requires
  // passages.
  const std::vector<Case> cases = {
      {"all signals 1", base(), {}, "supported", "answer", 0.9},
      {"no evidence",
       answer_with("Some answer text here.", {}),
       {"no_evidence"},
       "insufficient",
       "refuse",
       0},
      {"failed",
       with([](TrustInput& in) { in.failed = true; }),
       {"failed"},
       "insufficient",
       "refuse",
       0},
      {"blank answer",
       with([](TrustInput& in) { in.answer = "   "; }),
       {"empty_answer", "no_citations"},
       "insufficient",
       "refuse",
       0},
      {"degraded",
       with([](TrustInput& in) {
         // Generation falls to 0.35, which alone would leave the average near 0.85; the cap brings
         // it to 0.45, inside the weak band.
         in.degraded = true;
         in.degraded_reason = "offline";
       }),
       {"degraded"},
       "weak",
       "flag",
       0.45},
      {"no citations",
       with([](TrustInput& in) { in.answer = "An answer without markers."; }),
       {"no_citations"},
       "partial",
       "flag",
       0.48},
      {"invalid citation",
       with([](TrustInput& in) { in.answer += " [7]"; }),
       {"invalid_citations"},
       "weak",
       "flag",
       0.45},
      {"weak retrieval",
       with([](TrustInput& in) {
         // The cosine is good, but a keyword score of 0.1 is below 0.18, and one low score
         // suffices.
         in.stats = retrieval::RetrievalStats{0.8, 0.1, "hybrid", 3, 0, 10};
       }),
       {"weak_retrieval"},
       "weak",
       "flag",
       0.35},
      {"mostly weak matches",
       with([](TrustInput& in) {
         // Three weak of five is exactly the 0.6 share at which the cap starts. The keyword score
         // is absent, which must not count as weak retrieval.
         in.passages = distinct_passages(5);
         in.answer = "A [1] b [2] c [3] d [4] e [5] enough.";
         in.stats = retrieval::RetrievalStats{0.9, std::nullopt, "hybrid", 2, 3, 10};
       }),
       {"mostly_weak_matches"},
       "partial",
       "flag",
       0.5},
      {"refusal",
       with([](TrustInput& in) { in.answer = "I cannot answer this from the sources [1]."; }),
       {"refusal"},
       "insufficient",
       "refuse",
       0},
      {"low score flags",
       with([](TrustInput& in) {
         // Identical passages make overlap 0, and three weak matches without scores make retrieval
         // 0. What remains is a third of the citation weight and 0.35 of the generation weight:
         // (0.08 + 0.07) / 0.86 is about 0.17. With no hard cap, the behaviour is flag and not
         // refuse.
         in.passages = {{"same text", 0.1}, {"same text", 0.1}, {"same text", 0.1}};
         in.answer = "A [1] short.";
         in.degraded = true;
         in.degraded_reason = "offline";
         in.stats = retrieval::RetrievalStats{std::nullopt, std::nullopt, "keyword", 0, 3, 10};
       }),
       {"degraded", "mostly_weak_matches"},
       "insufficient",
       "flag",
       0.28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrustSnapshot t = score_trust(c.input);
    EXPECT_EQ(t.caps, c.caps);
    EXPECT_EQ(t.band, c.band);
    EXPECT_EQ(t.behavior, c.behavior);
    EXPECT_LE(t.score, c.max_score);
    if (c.max_score == 0.9) {
      EXPECT_DOUBLE_EQ(t.score, 0.9);
    }
    if (c.max_score == 0) {
      EXPECT_EQ(t.score, 0);
    }
  }
}

// Three signals have no value for lack of passages and history has none for lack of feedback, so
// the average is generation's 0 alone. The facts must still list their keys, with null for what
// could not be measured.
TEST(ScoreTrust, NoEvidenceLeavesOnlyGeneration) {
  const TrustSnapshot t = score_trust(answer_with("Some answer text here.", {}));
  EXPECT_FALSE(signal(t, "citation").value);
  EXPECT_FALSE(signal(t, "retrieval").value);
  EXPECT_FALSE(signal(t, "overlap").value);
  EXPECT_EQ(*signal(t, "generation").value, 0);
  EXPECT_EQ(signal(t, "retrieval").facts,
            R"({"estimated":false,"mode":"none","pool":0,"strong":0,"topCosine":null,)"
            R"("topKeyword":null,"weak":0})");
  EXPECT_EQ(signal(t, "overlap").facts, R"({"maxOverlap":null,"passages":0})");
}

// Checks the ranking of the rules and both edges of the latency window. The "failed" row is
// degraded too, which shows that failure is decided first.
TEST(ScoreTrust, GenerationValue) {
  struct Case {
    const char* name;
    std::string answer;
    size_t passages;
    int64_t latency;
    bool degraded;
    bool failed;
    std::optional<std::string> reason;
    double want;
  };
  // 304 characters, above the 200 from which a very quick answer is limited.
  const std::string long_answer = std::string(300, 'x') + " [1]";
  // Three blanks are three characters, so that row gets the limit for short texts, 0.6, while the
  // empty string gets 0.1.
  const std::vector<Case> cases = {
      {"long and fast", long_answer, 3, 100, false, false, std::nullopt, 0.8},
      {"long, zero latency", long_answer, 3, 0, false, false, std::nullopt, 1.0},
      {"long, negative latency", long_answer, 3, -5, false, false, std::nullopt, 1.0},
      {"long, 250 ms", long_answer, 3, 250, false, false, std::nullopt, 1.0},
      {"short", "Yes [1].", 3, 500, false, false, std::nullopt, 0.6},
      {"blank counts its characters", "   ", 3, 500, false, false, std::nullopt, 0.6},
      {"empty", "", 3, 500, false, false, std::nullopt, 0.1},
      {"degraded", long_answer, 3, 500, true, false, std::string("offline"), 0.35},
      {"failed", long_answer, 3, 500, true, true, std::string("provider_5xx"), 0},
      {"no passages", long_answer, 0, 500, false, false, std::nullopt, 0},
      {"keyword partial", long_answer, 3, 500, false, false, std::string("keyword_partial"), 0.7},
      {"one passage", long_answer, 1, 500, false, false, std::nullopt, 0.85},
      {"two passages", long_answer, 2, 500, false, false, std::nullopt, 0.92},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrustInput in = answer_with(c.answer, distinct_passages(c.passages));
    in.latency_ms = c.latency;
    in.degraded = c.degraded;
    in.failed = c.failed;
    in.degraded_reason = c.reason;
    const TrustSnapshot t = score_trust(in);
    EXPECT_DOUBLE_EQ(*signal(t, "generation").value, c.want);
  }
  // Six characters in eighteen bytes: the chars fact below must read 6, so the length is counted
  // in characters.
  TrustInput in = answer_with("日本語の答え", distinct_passages(2));
  in.degraded_reason = "offline";
  in.degraded = true;
  const TrustSnapshot t = score_trust(in);
  EXPECT_EQ(signal(t, "generation").facts,
            R"({"chars":6,"degraded":true,"evidenceCount":2,"failed":false,"latencyMs":500,)"
            R"("model":"gpt-test","reason":"offline"})");
  // A stopped answer says so among its facts and scores as the same text would.
  TrustInput finished = answer_with(long_answer, distinct_passages(3));
  TrustInput stopped = finished;
  stopped.stopped = true;
  const TrustSnapshot a = score_trust(finished), b = score_trust(stopped);
  // Compares the final scores as well as the facts, so stopped must not reach the arithmetic
  // anywhere.
  EXPECT_EQ(a.score, b.score);
  EXPECT_EQ(signal(a, "generation").facts.find("stopped"), std::string::npos);
  // Keys are sorted, so "stopped" follows "reason" at the end of the object.
  EXPECT_NE(signal(b, "generation").facts.find(R"("reason":null,"stopped":true})"),
            std::string::npos)
      << signal(b, "generation").facts;
}

TEST(ScoreTrust, OverlapOfPassages) {
  struct Case {
    const char* name;
    std::vector<TrustPassage> passages;
    double max_overlap;
  };
  // The first pair differs in case and punctuation alone, and both are removed before the windows
  // are cut. In the second pair nothing is kept, so the pair is skipped and the signal is 1. The
  // ninth passage repeats the first and would raise the overlap to 1 if it were compared.
  const std::vector<Case> cases = {
      {"identical", {{"the same words", 0.8}, {"The Same Words!", 0.8}}, 1.0},
      {"punctuation only", {{"!!! ...", 0.8}, {"\u3002\u3001\uFF1F", 0.8}}, 0.0},
      {"disjoint", {{"abcdef", 0.8}, {"uvwxyz", 0.8}}, 0.0},
      // abcd -> {abc, bcd}; bcde -> {bcd, cde}: 1 of 3.
      {"partial", {{"abcd", 0.8}, {"bcde", 0.8}}, 1.0 / 3},
      // Only the first eight passages are compared.
      {"ninth ignored",
       {{"a1", 0.8},
        {"b2", 0.8},
        {"c3", 0.8},
        {"d4", 0.8},
        {"e5", 0.8},
        {"f6", 0.8},
        {"g7", 0.8},
        {"h8", 0.8},
        {"a1", 0.8}},
       0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrustSnapshot t = score_trust(answer_with("x [1]", c.passages));
    const TrustSignal& o = signal(t, "overlap");
    EXPECT_NEAR(json_value(o.facts)["maxOverlap"].get<double>(), c.max_overlap, 1e-12);
    EXPECT_NEAR(*o.value, 1 - c.max_overlap, 1e-12);
    EXPECT_EQ(json_value(o.facts)["passages"], c.passages.size());
  }
}

TEST(ScoreTrust, HistorySignal) {
  TrustInput in = answer_with("A [1] b [2] c [3] and enough text.", distinct_passages(3));
  const TrustSnapshot without = score_trust(in);
  EXPECT_EQ(signal(without, "history").facts, R"({"available":false,"helpful":0,"total":0})");
  // Two helpful of three give (2 + 1) / (3 + 2) = 0.6. With a history present the "available" key
  // is absent; without one it is false beside zero counts.
  in.history = FeedbackHistory{2, 3};
  const TrustSnapshot with = score_trust(in);
  const TrustSignal& h = signal(with, "history");
  EXPECT_DOUBLE_EQ(*h.value, 3.0 / 5.0);
  EXPECT_EQ(h.facts, R"({"helpful":2,"total":3})");
}

TEST(ScoreTrust, EstimatesNeverFireStatisticsCaps) {
  // A top score of 0.2 and three weak passages of three would trigger both caps if they came from
  // retrieval statistics. The caps look at stats, which is unset here; the estimated flag is
  // copied to the record and plays no part in that.
  TrustInput in = answer_with("A [1] b [2] c [3] and enough text.", distinct_passages(3, 0.2));
  in.estimated = true;
  in.model = "";
  const TrustSnapshot t = score_trust(in);
  EXPECT_TRUE(t.estimated);
  EXPECT_FALSE(has_cap(t, "weak_retrieval"));
  EXPECT_FALSE(has_cap(t, "mostly_weak_matches"));
  EXPECT_EQ(json_value(signal(t, "retrieval").facts)["mode"], "stored");
  EXPECT_EQ(json_value(signal(t, "retrieval").facts)["weak"], 3);
}

TEST(Trigrams, KeepsWordCharactersOnly) {
  EXPECT_TRUE(char_trigrams("").empty());
  EXPECT_TRUE(char_trigrams(" ,.!\u3002\u2026\u00B7").empty());
  // The dropped "!" leaves two characters, too few for a window, so their scalar values serve as
  // keys.
  EXPECT_EQ(char_trigrams("A!b"), (TrigramSet{U'a', U'b'}));
  EXPECT_EQ(char_trigrams("ABCd"),
            (TrigramSet{pack_trigram(U'a', U'b', U'c'), pack_trigram(U'b', U'c', U'd')}));
  EXPECT_EQ(pack_trigram(1, 2, 3), (uint64_t{1} << 42) | (uint64_t{2} << 21) | 3);
  // Keys 2 and 3 are shared, which leaves key 1 in a alone. The difference depends on the argument
  // order: the other way round it would be 2, for keys 4 and 5.
  const TrigramSet a{1, 2, 3};
  const TrigramSet b{2, 3, 4, 5};
  EXPECT_EQ(trigram_intersection_count(a, b), 2u);
  EXPECT_EQ(trigram_difference_count(a, b), 1u);
  EXPECT_FALSE(is_trigram_char(U'\u3000'));
  EXPECT_FALSE(is_trigram_char(U'\uFF1F'));
  EXPECT_TRUE(is_trigram_char(U'\u4E2D'));
  EXPECT_FALSE(is_trigram_char(U'_'));
}

// The stored form of a record, both ways.
TEST(TrustRecordJson, RoundTripsAndReadsLeniently) {
  // A single passage leaves overlap without a value, which the check on null below relies on.
  const TrustSnapshot t = score_trust(answer_with("Two years [1].", {{"Two years.", 0.7}}));
  const std::string text = trust_to_json(t);
  // The record keeps a fixed key order, score first and version last, unlike the sorted keys
  // inside facts.
  EXPECT_TRUE(text.starts_with(R"({"score":)"));
  EXPECT_NE(text.find(R"("version":4})"), std::string::npos);
  EXPECT_NE(text.find(R"({"id":"overlap","value":null,"weight":0.12,"contribution":0.0,)"),
            std::string::npos);
  Result<TrustSnapshot> back = trust_from_json(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Comparing the text written from the parsed record covers every stored field at once, the order
  // of keys included.
  EXPECT_EQ(trust_to_json(*back), text);

  // Makes one change to a valid record and writes it out again, so a rejected case can be traced
  // to that change. OrderedJson keeps the other keys in place.
  auto edited = [&](auto change) {
    OrderedJson j = OrderedJson::parse(text);
    change(j);
    return j.dump();
  };
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Reading tolerates a missing signal value, unknown keys, facts of another type and white space
  // around the record. It rejects missing weights or bands, counts that are negative or
  // fractional, and text after the end. 4294967296 is 2^32, one more than a u32 holds. The last
  // row drops the opening brace and puts a second band in front, which makes the key a duplicate.
  const std::vector<Case> cases = {
      {"signal without value", edited([](OrderedJson& j) { j["signals"][0].erase("value"); }),
       true},
      {"signal without weight", edited([](OrderedJson& j) { j["signals"][0].erase("weight"); }),
       false},
      {"extra key", edited([](OrderedJson& j) { j["note"] = "kept out"; }), true},
      {"negative markers", edited([](OrderedJson& j) { j["citations"]["markers"] = -1; }), false},
      {"fractional markers", edited([](OrderedJson& j) { j["citations"]["markers"] = 1.5; }),
       false},
      {"version beyond u32", edited([](OrderedJson& j) { j["version"] = 4294967296ull; }), false},
      {"missing band", edited([](OrderedJson& j) { j.erase("band"); }), false},
      {"facts of any kind", edited([](OrderedJson& j) { j["signals"][1]["facts"] = 7; }), true},
      {"trailing text", text + " x", false},
      {"surrounding space", "  " + text + "\n", true},
      {"duplicate key", R"({"band":"weak",)" + text.substr(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TrustSnapshot> read = trust_from_json(c.text);
    EXPECT_EQ(read.ok(), c.ok);
    // A missing value key must read as unset, the same as null, and not as 0, which would count as
    // a real score.
    if (read.ok() && std::string_view(c.name) == "signal without value") {
      EXPECT_FALSE(read->signals[0].value);
    }
  }
}

}  // namespace
}  // namespace tess::conversations
