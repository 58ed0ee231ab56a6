/*
 * Checks keyword scoring on plain strings and keyword search against a database that the fixture
 * fills. Tests insert their chunks, then call ready() if they want the full-text pass; without
 * that setting the search scans. The scanned field tells which pass answered: a row count from the
 * scan, 0 from the index. Time comes from a fake clock handed to the search, so whether the budget
 * runs out depends on the chosen step and not on the machine.
 */
#include "retrieval/keyword_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "retrieval/testing/retrieval_fixture.h"
#include "retrieval/testing/score_of.h"
#include "store/app_state.h"

namespace tess::retrieval {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A clock that moves `step` forward at every reading.
MonotonicClock stepping_clock(milliseconds step) {
  // The time sits behind a shared pointer because MonotonicClock is a std::function: copies of it
  // then advance one common time instead of each restarting at the epoch.
  auto now = std::make_shared<steady_clock::time_point>();
  return [now, step] {
    *now += step;
    return *now;
  };
}

// Gives tests the knowledge base kb_a with two documents. Chunks of doc_failed are skipped by the
// scan but still found through the index, which lets a test tell the two passes apart.
class KeywordSearchTest : public testing::RetrievalTest {
 protected:
  void SetUp() override {
    RetrievalTest::SetUp();
    add_kb("kb_a");
    add_doc("doc", "kb_a");
    add_doc("doc_failed", "kb_a", "failed", 0);
  }
  // No helper here undoes this setting, so a loop over both passes has to run the scan first.
  void ready() { set_setting("fts_kb:kb_a", "ready"); }

  // `n` chunks of "doc", ids "n0".."n<n-1>" in row-id order, each with `text`.
  void add_many(int n, const std::string& text) {
    // The lock is held until this helper returns. The search takes the same lock, so it must not
    // be called from in here.
    auto db = state_->db.lock();
    // One transaction around the inserts spares SQLite a commit for each of several thousand rows.
    ASSERT_TRUE(db->exec("BEGIN").ok());
    auto stmt = db->prepare(
        "INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
        "VALUES(?1, 'doc', 'kb_a', 1, ?2, ?3, 1, 't')");
    ASSERT_TRUE(stmt.ok());
    for (int i = 0; i < n; ++i) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      ASSERT_TRUE(stmt->reset().ok());
      ASSERT_TRUE(stmt->bind_all("n" + std::to_string(i), int64_t{i}, text).ok());
      ASSERT_TRUE(stmt->run().ok());
    }
    ASSERT_TRUE(db->exec("COMMIT").ok());
  }

  // With the default step of 0 ms the clock stands still, so the scan cannot reach its budget
  // unless a test passes another clock.
  KeywordResult search(const std::string& query,
                       const MonotonicClock& clock = stepping_clock(milliseconds(0))) {
    Result<KeywordResult> r = keyword_search(*state_, "kb_a", query, clock);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method must
    // return one. After a failure the caller gets an empty result and goes on.
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? std::move(r).value() : KeywordResult{};
  }
};

// A term found implies the terms inside it; a term not found says nothing of them.
TEST(KeywordScoreTest, CountsEachTermOnceWhateverTermsHoldOthers) {
  const std::vector<std::string> run = {"检索结果", "检索", "索结", "结果"};
  struct Case {
    const char* text;
    std::vector<std::string> terms;
    double score;
  };
  // With four terms each one found adds 0.25: "检索的结果" holds 检索 and 结果 but neither of the other
  // two, which gives 0.5. "alpha bet" holds alpha and bet but not alphabet, hence 2/3.
  const Case cases[] = {
      {"这个检索结果很好", run, 1.0},
      {"检索的结果", run, 0.5},
      {"结果", run, 0.25},
      {"没有", run, 0.0},
      {"alphabet", {"alpha", "alphabet", "bet"}, 1.0},
      {"alpha bet", {"alpha", "alphabet", "bet"}, 2.0 / 3.0},
      {"beta", {"alpha", "alphabet", "bet"}, 1.0 / 3.0},
      {"anything", {}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(keyword_score(c.text, c.terms), c.score);
  }
}

TEST_F(KeywordSearchTest, ScoresTheShareOfTermsAChunkContains) {
  add_chunk("all", "doc", "kb_a", 0, "Alpha, BETA and gamma.");
  // Terms match as substrings: alpha is found inside "alphabet" and gamma as a word, while beta is
  // absent, so the score is 2/3.
  add_chunk("two", "doc", "kb_a", 2, "alphabet soup with gamma rays");
  add_chunk("none", "doc", "kb_a", 4, "nothing relevant");
  add_chunk("failed", "doc_failed", "kb_a", 0, "alpha beta gamma");
  for (bool with_index : {false, true}) {
    SCOPED_TRACE(with_index ? "full-text pass" : "scan");
    if (with_index) ready();
    const KeywordResult r = search("alpha beta gamma");
    EXPECT_DOUBLE_EQ(testing::score_of(r.hits, "all"), 1.0);
    EXPECT_DOUBLE_EQ(testing::score_of(r.hits, "two"), 2.0 / 3.0);
    EXPECT_EQ(r.hits.count("none"), 0u);
    EXPECT_FALSE(r.partial);
    if (with_index) {
      // The index knows nothing of document states.
      EXPECT_EQ(r.hits.count("failed"), 1u);
      EXPECT_EQ(r.scanned, 0u);
    } else {
      EXPECT_EQ(r.hits.count("failed"), 0u);  // the scan never reads it
      // Four chunks exist, but the one of the failed document is not counted.
      EXPECT_EQ(r.scanned, 3u);
    }
  }
}

// Each shape of text a row can hold is lowered as icu::to_lower lowers it, by both passes:
// ASCII, ASCII beside ideographs, and a text only the full lower-casing maps (its Kelvin sign
// lowers to an ASCII k).
TEST_F(KeywordSearchTest, EveryShapeOfRowIsLoweredBeforeItsTermsAreCounted) {
  add_chunk("ascii", "doc", "kb_a", 0, "KELVIN Scale NOTES");
  add_chunk("mixed", "doc", "kb_a", 1, "Kelvin 温度计：这个模型 NOTES");
  add_chunk("other", "doc", "kb_a", 2, "\u212Aelvin \u00C9COLE notes");
  add_chunk("none", "doc", "kb_a", 3, "Celsius");
  for (bool with_index : {false, true}) {
    SCOPED_TRACE(with_index ? "full-text pass" : "scan");
    if (with_index) ready();
    const KeywordResult r = search("kelvin notes");
    EXPECT_DOUBLE_EQ(testing::score_of(r.hits, "ascii"), 1.0);
    EXPECT_DOUBLE_EQ(testing::score_of(r.hits, "mixed"), 1.0);
    EXPECT_DOUBLE_EQ(testing::score_of(r.hits, "other"), 1.0);
    EXPECT_EQ(r.hits.count("none"), 0u);
    const KeywordResult cjk = search("温度计模型");
    // The row holds 温度计 and 模型 apart, with other characters between them, so a hit here does not
    // require the query to appear as one run.
    EXPECT_EQ(cjk.hits.count("mixed"), 1u);
    EXPECT_EQ(cjk.hits.count("ascii"), 0u);
  }
}

// A long text's terms count wherever they lie: at its start, across the ends of the
// stretches it is read in, far into it, past ideographs or beside a character only the full
// lower-casing maps; and a term it lacks is lacking whatever its other characters.
TEST_F(KeywordSearchTest, TermsCountWhereverTheyLieInALongText) {
  struct Case {
    const char* id;
    std::string text;
    double score;
  };
  // Sizes are in bytes. The text starts with the 8 bytes of "Meeting " and grows by whole fills,
  // so the tail begins at `at` or just after it: 300 exactly with the 2-byte É, but 404 for 400
  // with the 6-byte "模型".
  const auto padded = [](size_t at, std::string_view fill, std::string_view tail) {
    std::string text = "Meeting ";
    while (text.size() < at) text += fill;
    return text + std::string(tail) + std::string(600, '.');
  };
  // Positions are chosen around byte boundaries: a 7-byte term at 60 covers bytes 60 to 66 and so
  // straddles 64, one at 64 starts right on it, and one at 189 straddles 192. Changing the opening
  // word or the fills moves these positions.
  const Case cases[] = {
      {"start", "LANTERN meeting" + std::string(600, '.'), 1.0},
      {"across_first", padded(60, ".", "LanTern"), 1.0},
      {"after_first", padded(64, ".", "lantern"), 1.0},
      {"across_second", padded(189, ".", "LANTERN"), 1.0},
      {"far", padded(500, ".", "Lantern"), 1.0},
      {"past_ideographs", padded(400, "模型", "lantern"), 1.0},
      {"beside_accent", padded(300, "\u00C9", "LANTERN"), 1.0},
      {"lacking", padded(300, ".", "lamp"), 0.5},
      {"lacking_beside_accent", padded(300, "\u00C9", "lamp"), 0.5},
      {"kelvin", padded(300, "\u00C9", "LANTERN \u212Aelvin"), 1.0},
  };
  int ord = 0;
  for (const Case& c : cases) add_chunk(c.id, "doc", "kb_a", ord++, c.text);
  ready();
  const KeywordResult r = search("lantern meeting");
  const KeywordResult with_kelvin = search("kelvin meeting lamp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(r.hits.count(c.id), 1u);
    EXPECT_DOUBLE_EQ(testing::score_of(r.hits, c.id), c.score);
  }
  // Of kelvin, meeting and lamp, this text has the first two, the Kelvin sign counting as a k.
  // "lacking" has meeting and lamp, and "far" has meeting alone.
  EXPECT_DOUBLE_EQ(testing::score_of(with_kelvin.hits, "kelvin"), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(testing::score_of(with_kelvin.hits, "lacking"), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(testing::score_of(with_kelvin.hits, "far"), 1.0 / 3.0);
}

TEST_F(KeywordSearchTest, QueriesWithoutFullTextTermsScanEvenWhenTheIndexIsReady) {
  add_chunk("c", "doc", "kb_a", 0, "AI and ML in 模型 design");
  ready();
  // The terms have two characters, too short for the trigram index. "and" must not count as a
  // full-text term, or the index would answer and scanned would be 0.
  for (const char* query : {"AI and ML", "模型"}) {
    SCOPED_TRACE(query);
    const KeywordResult r = search(query);
    EXPECT_EQ(r.scanned, 1u);
    EXPECT_DOUBLE_EQ(testing::score_of(r.hits, "c"), 1.0);
  }
}

TEST_F(KeywordSearchTest, AQueryWithoutTermsTouchesNothing) {
  // Any statement on chunks would fail now.
  exec("ALTER TABLE chunks RENAME TO chunks_elsewhere");
  for (const char* query : {"", "?!", "the of is a x"}) {
    SCOPED_TRACE(query);
    const KeywordResult r = search(query);
    EXPECT_TRUE(r.hits.empty());
    EXPECT_EQ(r.scanned, 0u);
    EXPECT_EQ(r.elapsed_ms, 0);
    EXPECT_FALSE(r.partial);
  }
  // Proves that the rename really breaks a search that reaches the table, so the loop above passed
  // because nothing was read. It calls keyword_search directly since search() would record the
  // expected error as a test failure.
  EXPECT_FALSE(keyword_search(*state_, "kb_a", "alpha").ok());  // the scan fails loudly
}

TEST_F(KeywordSearchTest, AFullTextAnswerIsFinalEvenWithoutScores) {
  add_chunk("c", "doc", "kb_a", 0, "plain words here");
  // Put the index out of step with the chunk text.
  const int64_t rowid = scalar("SELECT rowid FROM chunks WHERE id='c'");
  // The FTS5 'delete' command must be given the text that was indexed, because it removes the
  // entries derived from that text.
  run("INSERT INTO chunks_fts(chunks_fts, rowid, text) VALUES('delete', ?1, 'plain words here')",
      rowid);
  run("INSERT INTO chunks_fts(rowid, text) VALUES(?1, 'zebra stripes')", rowid);
  ready();
  // The index offers the row for zebra, but the score is counted on the chunk's own text, which
  // lacks the term, so the candidate is dropped.
  const KeywordResult r = search("zebra");
  EXPECT_TRUE(r.hits.empty());
  EXPECT_EQ(r.scanned, 0u);  // no scan after a full-text answer
}

TEST_F(KeywordSearchTest, ReadyIndexWithoutChunksScansNothing) {
  ready();
  const KeywordResult r = search("alpha");
  EXPECT_TRUE(r.hits.empty());
  EXPECT_EQ(r.scanned, 0u);
  EXPECT_FALSE(r.partial);
}

TEST_F(KeywordSearchTest, AFailingFullTextPassFallsBackToTheScan) {
  add_chunk("c", "doc", "kb_a", 0, "alpha text");
  ready();
  exec("DROP TABLE chunks_fts");
  ::testing::internal::CaptureStderr();
  const KeywordResult r = search("alpha");
  // The leading :: is needed: within this namespace a plain testing means
  // tess::retrieval::testing, home of the fixture and score_of.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("keyword index: FTS query failed, using LIKE: "), std::string::npos) << err;
  EXPECT_EQ(r.scanned, 1u);
  EXPECT_DOUBLE_EQ(testing::score_of(r.hits, "c"), 1.0);
}

TEST_F(KeywordSearchTest, TheScanStopsAtItsBudgetAfterAFullPage) {
  // Exactly one full page, since the budget is tested only after a full page.
  add_many(5000, "alpha");
  struct Case {
    const char* name;
    milliseconds step;  // time that passes between two readings of the clock
    bool partial;
  };
  // With a step of 500 ms, two readings already lie further apart than the 400 ms budget, so the
  // scan stops after page one. With 0 ms it goes on to an empty second page. Both read 5000 rows,
  // so the partial flag and the log line make the difference.
  const Case cases[] = {
      {"within the budget: a second, empty page ends it", milliseconds(0), false},
      {"at the budget after a full page", milliseconds(500), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const KeywordResult r = search("alpha", stepping_clock(c.step));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.partial, c.partial);
    EXPECT_EQ(r.scanned, 5000u);
    const std::string line =
        "keyword fallback: stopped at the 400ms budget (kb=kb_a, scanned=5000, elapsed=";
    EXPECT_EQ(err.find(line) != std::string::npos, c.partial) << err;
    // Equal scores at the cap of 4000: the lower row ids stay.
    EXPECT_EQ(r.hits.size(), kScanMaxHits);
    EXPECT_EQ(r.hits.count("n0"), 1u);
    EXPECT_EQ(r.hits.count("n3999"), 1u);
    EXPECT_EQ(r.hits.count("n4000"), 0u);
  }
}

TEST_F(KeywordSearchTest, HigherScoresSurviveTheCapBeforeLowerRowIds) {
  // These rows score 1/2 and fill the cap by themselves. The last row scores 1.0 and makes 4001
  // hits, so one must go: n3999, the highest row id among the lowest scores. A scan that merely
  // stopped collecting at 4000 would lose "best".
  add_many(4000, "alpha");
  add_chunk("best", "doc", "kb_a", 9000, "alpha beta");
  const KeywordResult r = search("alpha beta", stepping_clock(milliseconds(0)));
  EXPECT_EQ(r.hits.size(), kScanMaxHits);
  EXPECT_DOUBLE_EQ(testing::score_of(r.hits, "best"), 1.0);
  EXPECT_EQ(r.hits.count("n3999"), 0u);
}

}  // namespace
}  // namespace tess::retrieval
