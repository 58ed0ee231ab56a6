#include "retrieval/evidence_selection.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "retrieval/evidence_assembly.h"

namespace tess::retrieval {
namespace {

// Texts of `n` Latin characters that share no three-character run with each other.
std::string latin_text(size_t n, int seed) {
  std::string out;
  unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    out += static_cast<char>('a' + (x >> 16) % 26);
  }
  return out;
}

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Candidates own their texts here; EvidenceCandidate holds views.
class Pool {
 public:
  void add(std::string chunk, std::string doc, std::string text, double score, int64_t ord) {
    chunks_.push_back(std::move(chunk));
    docs_.push_back(std::move(doc));
    texts_.push_back(std::move(text));
    list_.push_back({chunks_.back(), docs_.back(), texts_.back(), score, ord});
  }
  const std::vector<EvidenceCandidate>& list() const { return list_; }

 private:
  std::deque<std::string> chunks_, docs_, texts_;
  std::vector<EvidenceCandidate> list_;
};

std::vector<std::string> chunk_ids(const std::vector<SelectedPassage>& passages) {
  std::vector<std::string> out;
  for (const SelectedPassage& p : passages) out.push_back(p.chunk_id);
  return out;
}

const SelectionParams kLookup = selection_params(QueryClass::kLookup, 6);

// Four passages of 4,000 Latin characters (1,000 tokens each), of four documents, with a
// sentence end every 400 characters.
Pool four_long_passages() {
  Pool pool;
  for (int i = 0; i < 4; ++i) {
    std::string text = latin_text(4000, i);
    for (size_t k = 399; k < text.size(); k += 400) text[k] = '.';
    pool.add("c" + std::to_string(i), "d" + std::to_string(i), text, 1.0 - i * 0.01, 0);
  }
  return pool;
}

TEST(EvidenceSelection, NothingToSelect) {
  EXPECT_TRUE(select_evidence({}, kLookup).empty());
  Pool zeros;
  zeros.add("a", "d", "text", 0, 0);
  zeros.add("b", "d", "text", 1e-7, 5);
  EXPECT_TRUE(select_evidence(zeros.list(), kLookup).empty());
}

TEST(EvidenceSelection, OneCandidateIsKeptWhole) {
  Pool pool;
  pool.add("a", "d", latin_text(400, 1), 0.7, 0);
  const auto got = select_evidence(pool.list(), selection_params(QueryClass::kLookup, 1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kept_chars, 400u);
  EXPECT_FALSE(got[0].cut);
  EXPECT_EQ(got[0].score, 0.7);
  EXPECT_EQ(estimate_passage_tokens(latin_text(400, 1)), 100u);
}

TEST(EvidenceSelection, WorkedLookupExample) {
  Pool pool;
  const double scores[] = {1, 0.875, 0.75, 0.25, 0.125, 0};
  for (int i = 0; i < 6; ++i) {
    pool.add("c" + std::to_string(i), "doc", latin_text(400, i), scores[i], i * 10);
  }
  // Cut 3; position 0 picked; the fill takes 1 and skips 2 (one fill position per document).
  SelectionTrace trace;
  const auto got = select_evidence(pool.list(), kLookup, &trace);
  EXPECT_EQ(chunk_ids(got), (std::vector<std::string>{"c0", "c1"}));
  for (const SelectedPassage& p : got) {
    EXPECT_EQ(p.kept_chars, 400u);
    EXPECT_FALSE(p.cut);
  }
  // The trace says the same: every cut-off at 3, and what became of each candidate.
  EXPECT_EQ((std::vector<size_t>{trace.fewest, trace.most, trace.gap, trace.quality, trace.floor,
                                 trace.cut}),
            (std::vector<size_t>{3, 6, 3, 3, 3, 3}));
  EXPECT_FALSE(trace.flat);
  EXPECT_FALSE(trace.weak);
  using F = SelectionFate;
  const std::vector<std::pair<std::string, F>> fates = {
      {"c0", F::kAdmitted}, {"c1", F::kAdmitted}, {"c2", F::kFillSkipped},
      {"c3", F::kBelowCut}, {"c4", F::kBelowCut}, {"c5", F::kBelowCut}};
  EXPECT_EQ(trace.fates, fates);
}

TEST(EvidenceSelection, CutOffRules) {
  struct Case {
    const char* name;
    std::vector<double> scores;
    size_t want_cut;  // the number of distinct documents kept, each candidate its own document
  };
  // One document per candidate and max_docs raised, so the diversity pass keeps the cut whole.
  SelectionParams p = kLookup;
  p.max_docs = 16;
  const std::vector<Case> cases = {
      {"all scores equal: m", {0.5, 0.5, 0.5, 0.5, 0.5}, 3},
      {"weak matches keep M", {0.2, 0.19, 0.05, 0.04, 0.03, 0.02, 0.01}, 6},
      {"fewer than min_keep", {0.9, 0.1}, 2},
      {"a large drop after the third", {1, 0.98, 0.96, 0.2, 0.19, 0.18}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pool pool;
    for (size_t i = 0; i < c.scores.size(); ++i) {
      pool.add("c" + std::to_string(i), "d" + std::to_string(i),
               latin_text(400, static_cast<int>(i)), c.scores[i], 0);
    }
    EXPECT_EQ(select_evidence(pool.list(), p).size(), c.want_cut);
  }
}

TEST(EvidenceSelection, DropsRedundantPassagesAndNeighbours) {
  Pool pool;
  pool.add("a", "d1", "The Vector Cache keeps matrices.", 0.9, 0);
  pool.add("b", "d2", "the vector-cache keeps matrices!!", 0.8,
           0);  // same words, case, punctuation
  pool.add("c", "d3", "", 0.7, 0);
  pool.add("d", "d4", "", 0.6, 0);  // a second empty text is redundant with the first
  SelectionParams p = selection_params(QueryClass::kSummary, 16);
  EXPECT_EQ(chunk_ids(select_evidence(pool.list(), p)), (std::vector<std::string>{"a", "c"}));

  // Texts of fewer than three kept characters compare as sets of single characters, never
  // equal to a three-character run of the same letters.
  Pool short_texts;
  short_texts.add("s1", "d1", "ab", 0.9, 0);
  short_texts.add("s2", "d2", "B-a", 0.8, 0);  // the same two characters: redundant
  short_texts.add("s3", "d3", "abb", 0.7, 0);  // one run "abb", no single character in common
  EXPECT_EQ(chunk_ids(select_evidence(short_texts.list(), p)),
            (std::vector<std::string>{"s1", "s3"}));

  Pool neighbours;
  neighbours.add("x", "doc", latin_text(400, 1), 0.9, 5);
  neighbours.add("y", "doc", latin_text(400, 2), 0.8, 6);
  EXPECT_EQ(chunk_ids(select_evidence(neighbours.list(), kLookup)),
            (std::vector<std::string>{"x"}));
}

TEST(EvidenceSelection, TheTraceNamesWhatDroppedEachPassage) {
  using F = SelectionFate;
  const auto fates = [](const Pool& pool, const SelectionParams& p) {
    SelectionTrace trace;
    (void)select_evidence(pool.list(), p, &trace);
    std::vector<F> out;
    for (const auto& [chunk, fate] : trace.fates) out.push_back(fate);
    return out;
  };
  Pool similar;
  similar.add("a", "d1", "The Vector Cache keeps matrices.", 0.9, 0);
  similar.add("b", "d2", "the vector-cache keeps matrices!!", 0.8, 0);
  similar.add("c", "d3", latin_text(400, 1), 0.7, 0);
  EXPECT_EQ(fates(similar, selection_params(QueryClass::kSummary, 16)),
            (std::vector<F>{F::kAdmitted, F::kRedundant, F::kAdmitted}));

  Pool neighbours;
  neighbours.add("x", "doc", latin_text(400, 1), 0.9, 5);
  neighbours.add("y", "doc", latin_text(400, 2), 0.8, 6);
  EXPECT_EQ(fates(neighbours, kLookup), (std::vector<F>{F::kAdmitted, F::kNeighbour}));

  // 1,000 tokens each against a budget of 2,800: the third is cut to 800 tokens, and then
  // nothing is left for the fourth.
  const Pool long_texts = four_long_passages();
  SelectionParams four_docs = kLookup;
  four_docs.max_docs = 4;
  four_docs.min_keep = 4;  // all four within the cut
  EXPECT_EQ(fates(long_texts, four_docs),
            (std::vector<F>{F::kAdmitted, F::kAdmitted, F::kAdmitted, F::kBudgetSpent}));

  Pool cut_short;
  cut_short.add("a", "d", repeat("模", 199) + "。" + repeat("型", 1800), 0.9, 0);
  EXPECT_EQ(fates(cut_short, selection_params(QueryClass::kLookup, 1)),
            (std::vector<F>{F::kTooShort}));
}

TEST(EvidenceSelection, CutsLongPassagesAtASentenceEnd) {
  {
    std::string text = latin_text(5000, 3);
    text[3599] = '.';  // the 3,600th character ends a sentence
    Pool pool;
    pool.add("a", "d", text, 0.9, 0);
    const auto got = select_evidence(pool.list(), selection_params(QueryClass::kSummary, 1));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kept_chars, 3600u);
    EXPECT_TRUE(got[0].cut);
  }
  {
    // 2,000 characters of ideographs with one "。" as the 200th: cut to 200, too short.
    std::string text = repeat("模", 199) + "。" + repeat("型", 1800);
    Pool pool;
    pool.add("a", "d", text, 0.9, 0);
    EXPECT_TRUE(select_evidence(pool.list(), selection_params(QueryClass::kLookup, 1)).empty());
  }
}

TEST(EvidenceSelection, StopsWhenTheBudgetRunsLow) {
  // Lookup budget 2,800, passages of 4,000 Latin characters (1,000 tokens each, cap 1,200).
  const Pool pool = four_long_passages();
  SelectionParams p = kLookup;
  p.max_docs = 4;
  const auto got = select_evidence(pool.list(), p);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].cut);
  EXPECT_FALSE(got[1].cut);
  EXPECT_TRUE(got[2].cut);  // cut to fit the remaining 800 tokens
  EXPECT_EQ(got[2].kept_chars, 3200u);
}

TEST(EvidenceSelection, SummaryFillNeedsToRivalOtherDocuments) {
  SelectionParams p = selection_params(QueryClass::kSummary, 16);
  p.max_docs = 2;  // only A and B get a first passage
  {
    // Picks A (w 1.0) and B (w 0.6): A's fill at w 0.9 stays, since 0.6 x 1.3 is not above it.
    Pool pool;
    pool.add("a1", "A", latin_text(400, 1), 1.0, 0);
    pool.add("a2", "A", latin_text(400, 2), 0.9, 10);
    pool.add("b1", "B", latin_text(400, 3), 0.6, 0);
    pool.add("z", "Z", latin_text(400, 4), 0.0, 0);
    EXPECT_EQ(chunk_ids(select_evidence(pool.list(), p)),
              (std::vector<std::string>{"a1", "a2", "b1"}));
  }
  {
    // B's fill at w 0.7 goes: 1.0 x 1.3 is above it.
    Pool pool;
    pool.add("a1", "A", latin_text(400, 1), 1.0, 0);
    pool.add("b1", "B", latin_text(400, 2), 0.75, 0);
    pool.add("b2", "B", latin_text(400, 3), 0.7, 10);
    pool.add("z", "Z", latin_text(400, 4), 0.0, 0);
    EXPECT_EQ(chunk_ids(select_evidence(pool.list(), p)), (std::vector<std::string>{"a1", "b1"}));
  }
}

TEST(EvidenceSelection, CoverageReachesDocumentsBelowTheCut) {
  // Summary with top_k 2: cut 2 of A, coverage adds B's passage from below the cut.
  Pool pool;
  pool.add("a1", "A", latin_text(400, 1), 0.9, 0);
  pool.add("a2", "A", latin_text(400, 2), 0.8, 10);
  pool.add("b1", "B", latin_text(400, 3), 0.3, 0);
  const auto got = select_evidence(pool.list(), selection_params(QueryClass::kSummary, 2));
  // Listed by score although the fill position a2 was tried after the coverage pick b1.
  EXPECT_EQ(chunk_ids(got), (std::vector<std::string>{"a1", "a2", "b1"}));
}

TEST(EvidenceSelection, Helpers) {
  EXPECT_EQ(median_f64({}), 0.0);
  EXPECT_EQ(median_f64({3, 1, 2}), 2.0);
  EXPECT_EQ(median_f64({4, 1, 3, 2}), 2.5);

  struct Tokens {
    const char* text;
    uint64_t want;
  };
  const Tokens tokens[] = {{"", 0},   {"a", 1},    {"abcd", 1},   {"abcde", 2},
                           {"模", 1}, {"模型", 2}, {"模型 a", 2}, {"模型型型", 3}};
  for (const Tokens& t : tokens) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(estimate_passage_tokens(t.text), t.want);
  }

  using Set = std::unordered_set<std::string>;
  EXPECT_EQ(passage_shingles("Ab-C d!"), (Set{"abc", "bcd"}));
  EXPECT_EQ(passage_shingles("x, Y"), (Set{"x", "y"}));
  EXPECT_EQ(passage_shingles("..."), Set{});
  EXPECT_EQ(passage_shingles("模型ab"), (Set{"模型a", "型ab"}));
  EXPECT_EQ(intersection_count(Set{"a", "b"}, Set{"b", "c", "d"}), 1u);
  EXPECT_EQ(intersection_count(Set{}, Set{"a"}), 0u);
}

}  // namespace
}  // namespace tess::retrieval
