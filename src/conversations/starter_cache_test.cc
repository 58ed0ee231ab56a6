/*
 * Seeds documents and chunks in a database, then checks which names and samples starter_context
 * returns, which signature it derives from them, and how starter questions survive a trip through
 * the settings table. The context tests share one pattern: the fixture helpers insert rows,
 * starter_context reads them through state_, and the expected order shows which rule picked the
 * samples. The cache tests write an entry under the key from starter_cache_key and read it back
 * against a signature. The CleanQuestionLine table at the end tests a plain text function and
 * touches no database.
 */
#include "conversations/starter_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "conversations/testing/conversation_fixture.h"

namespace tess::conversations {
namespace {

class StarterCache : public testing::ConversationTest {
 protected:
  void SetUp() override {
    testing::ConversationTest::SetUp();
    // add_doc and add_chunks both write kb_1 as the kb_id, so this row goes in before a test body
    // runs.
    exec("INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_1', 'n', 't', 't')");
  }
  // Hides the inherited helper of the same name, which is why the body has to call it through
  // TestState. The default status is the one starter_context accepts; tests pass another to have a
  // document ignored.
  void add_doc(const std::string& id, const std::string& name, const std::string& updated_at,
               const std::string& status = "indexed") {
    TestState::add_doc({.id = id,
                        .kb_id = "kb_1",
                        .path = "/p/" + id,
                        .name = name,
                        .status = status,
                        .updated_at = updated_at});
  }
  // Chunks 0 .. count-1 of a document, each text "{doc}#{ord}".
  void add_chunks(const std::string& doc, int count) {
    // The recursion starts at 0 and adds i + 1 while that stays below the count, so 3 yields 0, 1
    // and 2. Row 0 is unconditional, so the count must be at least 1. The ids look like d1-0 and
    // stay unique across documents.
    run("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2) "
        "INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
        "SELECT ?1 || '-' || i, ?1, 'kb_1', 1, i, ?1 || '#' || i, 1, 't' FROM n",
        doc, count);
  }
  // Joins document name and excerpt, as in name5.md:d1#0, so one comparison checks the source, the
  // chunk and the order of the samples.
  std::vector<std::string> sample_texts(const StarterContext& ctx) {
    std::vector<std::string> out;
    for (const StarterSample& s : ctx.samples) out.push_back(s.doc_name + ":" + s.excerpt);
    return out;
  }
};

// Covers a kb whose sole document is not indexed and a kb id with no row. Both must succeed with
// an empty context; neither is an error.
TEST_F(StarterCache, EmptyWithoutIndexedDocuments) {
  add_doc("d1", "a.md", "2024-01-01", "failed");
  // With chunks present, the failed status is what keeps the document out, not a lack of text.
  add_chunks("d1", 2);
  for (const char* kb : {"kb_1", "kb_missing"}) {
    SCOPED_TRACE(kb);
    Result<StarterContext> ctx = starter_context(*state_, kb);
    ASSERT_TRUE(ctx.ok()) << ctx.error().message();
    EXPECT_EQ(ctx->sig, "");
    EXPECT_TRUE(ctx->names.empty());
    EXPECT_TRUE(ctx->samples.empty());
  }
}

TEST_F(StarterCache, SamplesTwoChunksOfEachDocumentUpToSix) {
  // Names count against ids: d5 is name1.md and d1 is name5.md. The list of names and the list of
  // samples therefore run in opposite document order, and neither can pass by copying the other.
  for (int i = 5; i >= 1; --i) {
    const std::string id = "d" + std::to_string(i);
    add_doc(id, "name" + std::to_string(6 - i) + ".md", "2024-05-01T10:00:0" + std::to_string(i));
    add_chunks(id, 3);
  }
  // Has the latest timestamp of all; if pending documents counted, the signature would begin with
  // 6 and end in 2030-01-01.
  add_doc("d9", "pending.md", "2030-01-01", "pending");
  Result<StarterContext> ctx = starter_context(*state_, "kb_1");
  ASSERT_TRUE(ctx.ok()) << ctx.error().message();
  // The signature is the number of indexed documents and their latest updated_at, joined by a
  // colon.
  EXPECT_EQ(ctx->sig, "5:2024-05-01T10:00:05");
  EXPECT_EQ(ctx->names,
            (std::vector<std::string>{"name1.md", "name2.md", "name3.md", "name4.md", "name5.md"}));
  // Two chunks from each of d1, d2 and d3 reach the total of six, so d4 and d5 give no sample
  // although their names are listed above.
  EXPECT_EQ(sample_texts(*ctx),
            (std::vector<std::string>{"name5.md:d1#0", "name5.md:d1#1", "name4.md:d2#0",
                                      "name4.md:d2#1", "name3.md:d3#0", "name3.md:d3#1"}));
}

TEST_F(StarterCache, ReadsAtMostFourHundredChunks) {
  add_doc("d1", "big.md", "t1");
  // These chunks alone use up the 400 that are read, so d2 is not reached even though four of the
  // six sample places are still free.
  add_chunks("d1", 401);
  add_doc("d2", "small.md", "t2");
  add_chunks("d2", 2);
  Result<StarterContext> ctx = starter_context(*state_, "kb_1");
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(sample_texts(*ctx), (std::vector<std::string>{"big.md:d1#0", "big.md:d1#1"}));
}

// The limit of two samples goes by document name, not id: d1 supplies one, d2 may add one of its
// three, and other.md has its own allowance. The signature still counts three documents.
TEST_F(StarterCache, SameNamedDocumentsShareTheirAllowance) {
  add_doc("d1", "same.md", "t");
  add_chunks("d1", 1);
  add_doc("d2", "same.md", "t");
  add_chunks("d2", 3);
  add_doc("d3", "other.md", "t");
  add_chunks("d3", 1);
  Result<StarterContext> ctx = starter_context(*state_, "kb_1");
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(sample_texts(*ctx),
            (std::vector<std::string>{"same.md:d1#0", "same.md:d2#0", "other.md:d3#0"}));
  EXPECT_EQ(ctx->sig, "3:t");
}

TEST_F(StarterCache, ExcerptsAreCutByCharacters) {
  add_doc("d1", "cjk.md", "2024-05-01T10:00:00.000+08:00");
  std::string text;
  // Each of these characters takes three bytes in UTF-8, so the text is 500 characters but 1500
  // bytes.
  for (int i = 0; i < 500; ++i) text += "字";
  add_chunk({.id = "c1", .doc_id = "d1", .kb_id = "kb_1", .text = text, .created_at = "t"});
  Result<StarterContext> ctx = starter_context(*state_, "kb_1");
  ASSERT_TRUE(ctx.ok());
  ASSERT_EQ(ctx->samples.size(), 1u);
  // 1080 bytes are 360 whole characters; a cut at 360 bytes would have left 120.
  EXPECT_EQ(ctx->samples[0].excerpt.size(), 1080u);
  EXPECT_EQ(ctx->sig, "1:2024-05-01T10:00:00.000+08:00");
}

// A stored entry is returned when its sig equals the one asked for and its q array holds at least
// one string. Anything else, broken JSON included, reads as no entry instead of an error.
TEST_F(StarterCache, CacheIsValidOnlyForItsSignature) {
  const std::string key = starter_cache_key("kb_1");
  EXPECT_EQ(key, "starter_q2:kb_1");
  struct Case {
    const char* stored;  // nullptr: no entry
    std::optional<std::vector<std::string>> want;
  };
  // Elements that are not strings are dropped one by one, so [1,"b"] still yields b, whereas a q
  // that is not an array rejects the whole entry.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {R"({"q":["a","b"],"sig":"3:x"})", std::vector<std::string>{"a", "b"}},
      {R"({"q":["a","b"],"sig":"4:x"})", std::nullopt},
      {R"({"q":[],"sig":"3:x"})", std::nullopt},
      {R"({"q":[1,"b"],"sig":"3:x"})", std::vector<std::string>{"b"}},
      {R"({"q":["a"]})", std::nullopt},
      {R"({"q":"a","sig":"3:x"})", std::nullopt},
      {R"({"sig":"3:x"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "no entry");
    // Clears the row of the previous case, so that a result can come from this case's entry alone.
    run("DELETE FROM settings WHERE key=?1", key);
    if (c.stored) set_setting(key, c.stored);
    EXPECT_EQ(read_starter_cache(*state_, key, "3:x"), c.want);
  }
}

TEST_F(StarterCache, WriteStoresCompactSortedJson) {
  const std::string key = starter_cache_key("kb_1");
  Json value = Json::object();
  // The keys are set with sig first, yet the stored text below starts with q: the order comes from
  // sorting, not from insertion.
  value["sig"] = "3:x";
  value["q"] = Json::array({"a", "b"});
  ASSERT_TRUE(write_starter_cache(*state_, key, value).ok());
  EXPECT_EQ(text("SELECT value FROM settings WHERE key='starter_q2:kb_1'"),
            R"({"q":["a","b"],"sig":"3:x"})");
  // Writes to a key that already has a row; the read must see the new list in place of the old
  // one.
  value["q"] = Json::array({"c"});
  ASSERT_TRUE(write_starter_cache(*state_, key, value).ok());
  EXPECT_EQ(read_starter_cache(*state_, key, "3:x"), std::vector<std::string>{"c"});
}

// At most one leading marker goes, together with the space around the line. What follows is kept
// even if it looks like another marker: "1. - Alpha" becomes "- Alpha".
TEST(CleanQuestionLine, RemovesOneListMarker) {
  struct Case {
    const char* line;
    const char* want;
  };
  // A number counts as a marker when a delimiter follows, so "7" and "1 Alpha" stay whole, and
  // four digits are too many. A run of dashes or asterisks is one marker, which leaves nothing of
  // "---".
  const Case cases[] = {
      {"  3) Alpha?  ", "Alpha?"},
      {"12. Alpha", "Alpha"},
      {"1234. Alpha", "1234. Alpha"},
      {"2\uFF0EAlpha", "Alpha"},
      {"1\u3001Alpha", "Alpha"},
      {"4: Alpha", "Alpha"},
      {"7", "7"},
      {"1.", ""},
      {"1 Alpha", "1 Alpha"},
      {"- Alpha", "Alpha"},
      {"** Alpha", "Alpha"},
      {"\u00B7Alpha", "Alpha"},
      {"---", ""},
      {"1. - Alpha", "- Alpha"},
      {"- 1. Alpha", "1. Alpha"},
      {"\"Alpha?\"", "\"Alpha?\""},
      {"\u2022 Alpha", "\u2022 Alpha"},
      {"(1) Alpha", "(1) Alpha"},
      {"  ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(clean_question_line(c.line), c.want);
  }
}

}  // namespace
}  // namespace tess::conversations
