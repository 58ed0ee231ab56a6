/*
 * Checks the quick search against a small database with two knowledge bases, using names that
 * differ in case and in ASCII and non-ASCII letters. The cases go through search(), which reports
 * a failure and hands back the lists, and compare ids sorted by ids(), so they do not depend on
 * the order of the hits. They cover case folding, LIKE wildcards, the limits of each list, white
 * space, and the blank query that must not reach the database.
 */
#include "library/global_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"
#include "library/testing/library_fixture.h"

namespace tess::library {
namespace {

class GlobalSearchTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    add_kb("kb_a");
    add_kb("kb_b");
    add_doc("d1", "kb_a", "/x/Annual report.pdf");
    add_doc("d2", "kb_b", "/x/REPORT draft.md");
    add_doc("d3", "kb_a", "/x/Ärger notes.md");
    add_doc("d4", "kb_a", "/x/ärger log.md");
    exec("UPDATE docs SET status='failed' WHERE id='d2'");  // no status filter
    // The first session is archived and is still expected among the hits; the second has an empty
    // title for the "_" case.
    exec(
        "INSERT INTO sessions(id, title, kb_id, created_at, updated_at, archived) VALUES"
        "('s1', 'Quarterly report questions', 'kb_a', 't', 't', 1), ('s2', '', 'kb_b', 't', 't', "
        "0)");
    add_chunk("c1", "d1", "kb_a", 0, "The report covers 2024.", 2);
    add_chunk("c2", "d2", "kb_b", 0, "Nothing to see", 1);
  }

  // A failed search is recorded and gives a null Json, so the calling test goes on to its own
  // checks.
  Json search(const std::string& q) {
    auto result = global_search(*state_, q);
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? *result : Json();
  }
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const Json& item : list) out.push_back(item["id"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(GlobalSearchTest, CapitalQueryFindsEveryCaseOfTheWord) {
  // The outer white space is trimmed and the word lower-cased, so "report" finds both "Annual
  // report.pdf" and "REPORT draft.md".
  const Json r = search("  REPORT\t");
  EXPECT_EQ(ids(r["docs"]), (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(ids(r["sessions"]), std::vector<std::string>{"s1"});
  ASSERT_EQ(r["chunks"].size(), 1u);
  EXPECT_EQ(r["chunks"][0], (Json{{"id", "c1"},
                                  {"docId", "d1"},
                                  {"kbId", "kb_a"},
                                  {"page", 2},
                                  {"text", "The report covers 2024."}}));
  EXPECT_EQ(r["docs"][0].size(), 3u);  // id, kbId, name
  EXPECT_EQ(r["sessions"][0],
            (Json{{"id", "s1"}, {"title", "Quarterly report questions"}, {"kbId", "kb_a"}}));
}

TEST_F(GlobalSearchTest, NonAsciiCapitalFindsOnlyTheSmallForm) {
  // SQL lower() folds ASCII only: the query becomes "ärger", which a stored "Ärger" lacks.
  EXPECT_EQ(ids(search("ÄRGER")["docs"]), std::vector<std::string>{"d4"});
}

TEST_F(GlobalSearchTest, WildcardsKeepTheirLikeMeaning) {
  for (int i = 0; i < 10; ++i) add_doc("w" + std::to_string(i), "kb_b", "/w/w" + std::to_string(i));
  for (int i = 0; i < 7; ++i) {
    exec("INSERT INTO sessions(id, title, kb_id, created_at, updated_at) VALUES('t" +
         std::to_string(i) + "', 'topic', 'kb_b', 't', 't')");
  }
  // Chunk number 0 of d1 is taken by c1, so these begin at 1.
  for (int i = 0; i < 9; ++i) add_chunk("k" + std::to_string(i), "d1", "kb_a", i + 1, "chunk");
  // The pattern becomes "%%%", which matches every text. The tables hold 14 documents, 9 sessions
  // and 11 chunks, each more than its list may return.
  const Json all = search("%");
  EXPECT_EQ(all["docs"].size(), 8u);
  EXPECT_EQ(all["sessions"].size(), 6u);
  EXPECT_EQ(all["chunks"].size(), 8u);
  // "_" needs one character: the session with the empty title is never found.
  exec("DELETE FROM sessions WHERE id LIKE 't%'");
  EXPECT_EQ(ids(search("_")["sessions"]), std::vector<std::string>{"s1"});
  EXPECT_EQ(ids(search("rep_rt")["docs"]), (std::vector<std::string>{"d1", "d2"}));
}

// Only the ends of the query are trimmed: the doubled space inside stays in the pattern and no
// stored name has it.
TEST_F(GlobalSearchTest, InnerSpacesMustMatch) {
  EXPECT_EQ(ids(search(" annual report ")["docs"]), std::vector<std::string>{"d1"});
  EXPECT_TRUE(search("annual  report")["docs"].empty());
}

TEST_F(GlobalSearchTest, BlankQueryTouchesNoDatabase) {
  // With the table gone, a search that ran all its statements would fail, so a successful answer
  // shows that the blank query returned early.
  exec("DROP TABLE chunks");
  for (const char* q : {"", "   ", "\t\n\r "}) {
    SCOPED_TRACE(q);
    const Json r = search(q);
    EXPECT_EQ(
        r, (Json{{"docs", Json::array()}, {"sessions", Json::array()}, {"chunks", Json::array()}}));
  }
  // A real query reaches the database, and its failure discards the earlier lists.
  auto failed = global_search(*state_, "report");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("no such table"), std::string::npos);
}

}  // namespace
}  // namespace tess::library
