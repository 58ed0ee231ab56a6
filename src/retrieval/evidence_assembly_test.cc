/*
 * Checks the way from hits to evidence stage by stage: the parameters for a class and top_k, the
 * filtering of hits, the making of one record and its JSON form, and the counts of strong and weak
 * passages. The assembly tests use rows with generated text that depends on the chunk id, so
 * passages expected to survive together are not near copies of each other.
 */
#include "retrieval/evidence_assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "records/record_json.h"
#include "retrieval/evidence_record.h"
#include "retrieval/retrieval_stats.h"
#include "retrieval/text_classes.h"

namespace tess::retrieval {
namespace {

// Latin text of `n` characters unlike any other seed's.
std::string text_of(size_t n, int seed) {
  std::string out;
  // A small linear congruential generator: unsigned arithmetic wraps by definition, so a seed
  // gives the same text on every run.
  unsigned x = static_cast<unsigned>(seed) * 2654435761u + 7;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    // Takes the bits from 16 up, because the low bits of such a generator repeat after a short
    // period.
    out += static_cast<char>('a' + (x >> 16) % 26);
  }
  return out;
}

// The text's seed is the id's hash modulo 1000, so two ids that agree there would share one text.
HitChunk row(const std::string& id, const std::string& doc, int64_t ord,
             const std::string& kb = "kb_a") {
  return HitChunk{id,         doc,
                  kb,         3,
                  ord,        text_of(400, static_cast<int>(std::hash<std::string>{}(id) % 1000)),
                  doc + ".md"};
}

// Keeps the order of the evidence, so comparing the result checks the ranking as well as the
// choice.
std::vector<std::string> chunk_ids(const std::vector<Evidence>& evidence) {
  std::vector<std::string> out;
  for (const Evidence& e : evidence) out.push_back(e.chunk_id);
  return out;
}

TEST(EvidenceAssembly, SelectionParametersFollowTheClassAndTopK) {
  struct Case {
    QueryClass cls;
    uint64_t top_k;
    size_t keep_limit;
    size_t min_keep;
  };
  const Case cases[] = {
      {QueryClass::kLookup, 0, 1, 1},        {QueryClass::kComparison, 0, 1, 1},
      {QueryClass::kSummary, 0, 1, 1},       {QueryClass::kLookup, 6, 6, 3},
      {QueryClass::kSummary, 6, 6, 6},       {QueryClass::kSummary, 20, 16, 8},
      {QueryClass::kComparison, 100, 12, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.cls)) + "/" + std::to_string(c.top_k));
    const SelectionParams p = selection_params(c.cls, c.top_k);
    EXPECT_EQ(p.keep_limit, c.keep_limit);
    EXPECT_EQ(p.min_keep, c.min_keep);
    // The document limits are 1 to 2, 2 to 4 and 3 to 6, which follow from the class's number; a
    // change to one column of the table that breaks this pattern needs its own expected values
    // here.
    EXPECT_EQ(p.min_docs, static_cast<size_t>(c.cls) + 1);
    EXPECT_EQ(p.max_docs, 2 * (static_cast<size_t>(c.cls) + 1));
  }
  const SelectionParams summary = selection_params(QueryClass::kSummary, 6);
  EXPECT_EQ(summary.token_budget, 9000u);
  EXPECT_EQ(summary.passage_token_cap, 900u);
  EXPECT_EQ(summary.gap_factor, 2.0);
  EXPECT_EQ(summary.score_floor, 0.30);
}

TEST(EvidenceAssembly, DropsMissingForeignRepeatedAndNeighbouringChunks) {
  const std::vector<HitChunk> rows = {
      row("c5", "doc", 5),
      row("c6", "doc", 6),
      row("c7", "doc", 7),
      row("e5", "doc_e", 5),  // another document: never a neighbour
      row("f", "doc_f", 0, "kb_other"),
  };
  // c5 is taken. missing has no row, f belongs to another knowledge base, the second c5 is a
  // repeat, and c6 lies next to c5. c7 is two away from c5, and c6 was never taken, so it stays,
  // as does e5.
  const std::vector<RankedHit> hits = {
      {"c5", 0.9},  {"missing", 0.89}, {"f", 0.88},  {"c5", 0.87},
      {"c6", 0.86}, {"c7", 0.85},      {"e5", 0.84},
  };
  // A comparison keeps up to two passages per document, so the filtering shows.
  const std::vector<Evidence> got = assemble_evidence(rows, hits, "alpha vs beta", "kb_a", 12);
  EXPECT_EQ(chunk_ids(got), (std::vector<std::string>{"c5", "c7", "e5"}));
  EXPECT_TRUE(assemble_evidence(rows, {}, "q", "kb_a", 6).empty());
  // The only hit has a row, but in another knowledge base, so no candidate is left.
  EXPECT_TRUE(assemble_evidence(rows, std::vector<RankedHit>{{"f", 0.9}}, "q", "kb_a", 6).empty());
}

TEST(EvidenceAssembly, TwoChunksSharingAnOrdKeepTheFirst) {
  // The ids differ, but the distance between equal ords is 0, so b is dropped as a neighbour of a.
  const std::vector<HitChunk> rows = {row("a", "doc", 5), row("b", "doc", 5)};
  const std::vector<Evidence> got = assemble_evidence(
      rows, std::vector<RankedHit>{{"a", 0.9}, {"b", 0.8}}, "alpha vs beta", "kb_a", 12);
  EXPECT_EQ(chunk_ids(got), (std::vector<std::string>{"a"}));
}

TEST(EvidenceRecord, MakesTheSnippetAndClampsTheScore) {
  HitChunk chunk{"c1", "doc", "kb_a", 7, 0, "", "Doc.md"};
  // Each character takes three bytes in UTF-8, so the text is 1500 characters but 4500 bytes and a
  // limit counted in bytes would show.
  for (int i = 0; i < 1500; ++i) chunk.text += "模";
  const std::unordered_map<std::string_view, const HitChunk*> rows = {{"c1", &chunk}};

  struct Case {
    double score;
    double want;
  };
  // The upper bound is 0.99, not 1: 1.3 comes down to it, -0.2 rises to 0 and 0.5 passes
  // unchanged.
  for (const Case& c : {Case{1.3, 0.99}, Case{-0.2, 0.0}, Case{0.5, 0.5}}) {
    SCOPED_TRACE(c.score);
    const std::optional<Evidence> e = make_evidence(rows, {"c1", "doc", c.score, 1200, true});
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->score, c.want);
    EXPECT_EQ(count_chars(e->snippet), 1202u);  // characters, not bytes, and " …"
    // The space is one byte and the ellipsis three, hence the last four bytes.
    EXPECT_EQ(e->snippet.substr(e->snippet.size() - 4), " \u2026");
    EXPECT_EQ(e->page, 7u);
    EXPECT_EQ(e->doc_name, "Doc.md");
  }
  // 5000 exceeds the 1500 characters there are, so the whole text comes back with no ellipsis.
  const std::optional<Evidence> whole = make_evidence(rows, {"c1", "doc", 0.5, 5000, false});
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->snippet, chunk.text);
  EXPECT_FALSE(make_evidence(rows, {"gone", "doc", 0.5, 10, false}).has_value());
}

TEST(EvidenceRecord, ReadsAndWritesItsJsonForm) {
  const Evidence e{"c1", "d1", "kb_a", "Doc.md", 2, "text", 0.5};
  const std::string json = evidence_list_to_json({e});
  // Compares the exact text, so the order of the keys and the absence of spaces are fixed too.
  EXPECT_EQ(json, R"([{"chunkId":"c1","docId":"d1","kbId":"kb_a","docName":"Doc.md","page":2,)"
                  R"("snippet":"text","score":0.5}])");

  Json object = Json::parse(json)[0];
  // An unknown key is ignored, not refused.
  object["extra"] = 1;
  Result<Evidence> back = evidence_from_json(object);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->chunk_id, "c1");
  // The array form gives the fields by position, in the order of the object's keys; a whole number
  // is accepted as the score.
  Result<Evidence> array =
      evidence_from_json(Json::array({"c1", "d1", "kb_a", "Doc.md", 2, "text", 1}));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->score, 1.0);

  Json no_score = Json::parse(json)[0];
  no_score.erase("score");
  Json fractional_page = Json::parse(json)[0];
  // 3.0 is a whole value but a floating-point number in JSON, and the page must be an integer.
  fractional_page["page"] = 3.0;
  for (const Json& bad : {no_score, fractional_page, Json(5), Json::array({"c1"})}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(evidence_from_json(bad).ok());
  }
}

// For v, 0.49 is weak, 0.5 is neither and 0.75 is strong; for k, 0.33 is weak, 0.34 is neither and
// 0.67 is strong. With both present the better one decides: v 0.4 with k 0.7 is strong, v 0.6 with
// k 0.33 is neither.
TEST(RetrievalStats, CountsStrongAndWeakPassages) {
  struct Case {
    const char* name;
    std::optional<double> v;
    std::optional<double> k;
    int strong;  // 1 strong, -1 weak, 0 neither
  };
  const Case cases[] = {
      {"in neither map", std::nullopt, std::nullopt, -1},
      {"v 0.75", 0.75, std::nullopt, 1},
      {"v 0.5 alone", 0.5, std::nullopt, 0},
      {"v 0.49 alone", 0.49, std::nullopt, -1},
      {"k 0.67 alone", std::nullopt, 0.67, 1},
      {"k 0.34 alone", std::nullopt, 0.34, 0},
      {"k 0.33 alone", std::nullopt, 0.33, -1},
      {"v 0.6, k 0.33", 0.6, 0.33, 0},
      {"v 0.6, k 0.67", 0.6, 0.67, 1},
      {"v 0.4, k 0.7", 0.4, 0.7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScoreMap v;
    ScoreMap k;
    // A missing score leaves its map without the chunk, which is how a passage found by only one
    // of the two searches looks.
    if (c.v) v["c"] = *c.v;
    if (c.k) k["c"] = *c.k;
    const RetrievalStats s =
        retrieval_stats("hybrid", {Evidence{"c", "d", "kb", "n", 1, "t", 0.5}}, v, k, 9);
    EXPECT_EQ(s.strong, c.strong == 1 ? 1u : 0u);
    EXPECT_EQ(s.weak, c.strong == -1 ? 1u : 0u);
    // The candidate count is the number passed in, not the single passage of evidence.
    EXPECT_EQ(s.candidates, 9u);
    EXPECT_EQ(s.mode, "hybrid");
  }
  // The maxima cover whole maps, not only the evidence.
  const RetrievalStats none = retrieval_stats("keyword", {}, {{"x", 0.4}, {"y", 0.8}}, {}, 0);
  EXPECT_EQ(none.top_cosine, 0.8);
  // An empty map gives no maximum at all, rather than 0.
  EXPECT_FALSE(none.top_keyword.has_value());
  EXPECT_EQ(none.strong + none.weak, 0u);
}

}  // namespace
}  // namespace tess::retrieval
