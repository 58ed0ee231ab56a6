/*
 * Runs the document commands against a database filled by the fixtures and checks order, filters,
 * limits and what a failure leaves behind. DocCommandsTest holds three documents in two knowledge
 * bases; ChunkListTest adds enough chunks to pass the page cap. Index requests are caught by a
 * recorder instead of building anything, so the tests can tell whether one was made. Some tests
 * break rows or tables on purpose with direct SQL.
 */
#include "library/doc_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "library/testing/library_fixture.h"
#include "platform/testing/fake_shell.h"
#include "records/record_json.h"

namespace tess::library {
namespace {

// The documents are inserted in a different order from their dates, so a listing that forgot to
// sort would fail. d_old has no pages, which covers the empty case.
class DocCommandsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    add_kb("kb_a");
    add_kb("kb_b");
    add_doc("d_old", "kb_a", "/a/old.md", "upload", 10, "2025-01-01T00:00:00.000+00:00");
    add_doc("d_new", "kb_a", "/a/new.md", "folder", 1536, "2025-03-01T00:00:00.000+00:00");
    add_doc("d_b", "kb_b", "/b/b.md", "upload", 5, "2025-02-01T00:00:00.000+00:00");
    // Pages stored out of order; ord decides.
    exec(
        "INSERT INTO pages(doc_id, page, ord, text) VALUES('d_new', 3, 1, 'second'),"
        "('d_new', 1, 0, 'first'), ('d_b', 1, 0, 'b page')");
  }

  std::vector<std::string> ids(const std::vector<Doc>& docs) {
    std::vector<std::string> out;
    for (const Doc& d : docs) out.push_back(d.id);
    return out;
  }

  platform::testing::FakeShell shell_;
  std::vector<std::string> requested_;
  // Stands in for the index build and only notes the id. The id is copied into a string, as the
  // view may not outlive the call.
  KeywordIndexRequest recorder() {
    return [this](store::AppState&, std::string_view kb) { requested_.emplace_back(kb); };
  }
};

TEST_F(DocCommandsTest, ListWithoutPagesHasEmptyParagraphs) {
  auto docs = list_docs(*state_, std::string("kb_a"), false, recorder());
  ASSERT_TRUE(docs.ok()) << docs.error().message();
  EXPECT_EQ(ids(*docs), (std::vector<std::string>{"d_new", "d_old"}));
  for (const Doc& d : *docs) EXPECT_TRUE(d.paragraphs.empty());
  // 1536 / 1024 = 1.5.
  EXPECT_EQ((*docs)[0].size, "1.5 KB");
  EXPECT_EQ((*docs)[0].source, "folder");
  EXPECT_EQ(requested_, std::vector<std::string>{"kb_a"});
}

TEST_F(DocCommandsTest, ListWithPagesGivesEachDocumentItsOwnPagesInOrder) {
  auto docs = list_docs(*state_, std::nullopt, true, recorder());
  ASSERT_TRUE(docs.ok()) << docs.error().message();
  // March, February, January: newest first, across both knowledge bases.
  EXPECT_EQ(ids(*docs), (std::vector<std::string>{"d_new", "d_b", "d_old"}));
  ASSERT_EQ((*docs)[0].paragraphs.size(), 2u);
  EXPECT_EQ((*docs)[0].paragraphs[0].text, "first");
  // The stored page number, not the position in the list, which is 1.
  EXPECT_EQ((*docs)[0].paragraphs[1].page, 3u);
  ASSERT_EQ((*docs)[1].paragraphs.size(), 1u);
  EXPECT_EQ((*docs)[1].paragraphs[0].text, "b page");
  EXPECT_TRUE((*docs)[2].paragraphs.empty());
  EXPECT_TRUE(requested_.empty());  // no single knowledge base: no index request

  auto one = list_docs(*state_, std::string("kb_b"), true, recorder());
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(ids(*one), std::vector<std::string>{"d_b"});
}

// The listing succeeds with no rows, and success alone triggers the request.
TEST_F(DocCommandsTest, UnknownKnowledgeBaseIsEmptyAndStillRequestsItsIndex) {
  auto docs = list_docs(*state_, std::string("kb_none"), true, recorder());
  ASSERT_TRUE(docs.ok());
  EXPECT_TRUE(docs->empty());
  EXPECT_EQ(requested_, std::vector<std::string>{"kb_none"});
}

TEST_F(DocCommandsTest, FailedListingRequestsNoIndex) {
  // The documents can still be read; it is the second statement, for the pages, that fails. The
  // listing therefore has to ask for pages, or it would succeed.
  exec("DROP TABLE pages");
  auto docs = list_docs(*state_, std::string("kb_a"), true, recorder());
  EXPECT_FALSE(docs.ok());
  EXPECT_TRUE(requested_.empty());
}

// The unit is picked from the byte count before rounding: 1048575 is one byte short of a megabyte,
// so it shows as "1024.0 KB". 5000000 / 1048576 is about 4.77, shown as 4.8.
TEST_F(DocCommandsTest, SizeTextAndProgressForm) {
  struct Case {
    int64_t bytes;
    const char* want;
  };
  const Case cases[] = {{0, "0 B"},          {1023, "1023 B"},
                        {1024, "1.0 KB"},    {1048575, "1024.0 KB"},
                        {1048576, "1.0 MB"}, {5000000, "4.8 MB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    exec("UPDATE docs SET size_bytes=" + std::to_string(c.bytes) + " WHERE id='d_old'");
    auto docs = doc_list(shell_, *state_, std::string("kb_a"), false);
    ASSERT_TRUE(docs.ok());
    // d_old is the older of the two documents in kb_a, hence the last.
    EXPECT_EQ(docs->back().size, c.want);
  }
  auto docs = doc_list(shell_, *state_, std::string("kb_b"), false);
  ASSERT_TRUE(docs.ok());
  const std::string json = record_to_json(docs->front());
  // The number keeps its decimal part even when whole, and the empty page list is written out and
  // not dropped.
  EXPECT_NE(json.find("\"progress\":100.0,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"paragraphs\":[]"), std::string::npos) << json;
}

// An unknown id is a success with no pages, not an error.
TEST_F(DocCommandsTest, DocPagesInOrderAndEmptyForUnknownId) {
  auto pages = doc_pages(*state_, "d_new");
  ASSERT_TRUE(pages.ok());
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].text, "first");
  auto none = doc_pages(*state_, "d_missing");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// 2100 chunks for d_new exceed the cap of 2000, so a cut list can be told from a full one; with
// the three of d_b there are 2103. The first row inserted gets ord 2099 and the last gets 0, so
// insertion order cannot pass for the right order.
class ChunkListTest : public DocCommandsTest {
 protected:
  void SetUp() override {
    DocCommandsTest::SetUp();
    // 2100 chunks of d_new with their ord reversed against insertion, 3 of d_b.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 2099) "
        "INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
        "SELECT printf('d_new_c%04d', 2099-i), 'd_new', 'kb_a', 1, 2099-i, 'text '||i, 2, 't' "
        "FROM n");
    for (int i = 0; i < 3; ++i) {
      add_chunk("d_b_c000" + std::to_string(i), "d_b", "kb_b", i, "b" + std::to_string(i));
    }
  }
};

TEST_F(ChunkListTest, LimitsAndOffsets) {
  struct Case {
    const char* name;
    std::optional<uint32_t> limit;
    std::optional<uint32_t> offset;
    size_t want_rows;
    const char* want_first;
  };
  // "d_b" sorts before "d_new", so uncut lists start with d_b_c0000. With offset 4 the three
  // chunks of d_b and d_new_c0000 are passed over, and d_new_c0001 comes first.
  const Case cases[] = {
      {"limit above the cap", 5000, std::nullopt, 2000, "d_b_c0000"},
      {"limit zero", 0, std::nullopt, 0, nullptr},
      {"offset without limit is ignored", std::nullopt, 7, 2103, "d_b_c0000"},
      {"limit with offset", 2, 4, 2, "d_new_c0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto chunks = chunk_list(*state_, std::nullopt, std::nullopt, c.limit, c.offset);
    ASSERT_TRUE(chunks.ok()) << chunks.error().message();
    EXPECT_EQ(chunks->size(), c.want_rows);
    // The row with limit zero expects no first chunk.
    if (c.want_first != nullptr && !chunks->empty()) {
      EXPECT_EQ(chunks->front().id, c.want_first);
    }
  }
}

TEST_F(ChunkListTest, FiltersByDocumentAndKnowledgeBase) {
  auto by_doc = chunk_list(*state_, std::string("d_b"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(by_doc.ok());
  ASSERT_EQ(by_doc->size(), 3u);
  EXPECT_EQ((*by_doc)[2].text, "b2");
  EXPECT_EQ((*by_doc)[0].kb_id, "kb_b");
  EXPECT_EQ((*by_doc)[0].tokens, 3u);

  // One text filter with both numbers checks that each value reaches its own placeholder; swapping
  // limit and offset would give one row, not three.
  auto by_kb = chunk_list(*state_, std::nullopt, std::string("kb_a"), 3u, 1u);
  ASSERT_TRUE(by_kb.ok());
  ASSERT_EQ(by_kb->size(), 3u);
  EXPECT_EQ((*by_kb)[0].id, "d_new_c0001");

  auto both =
      chunk_list(*state_, std::string("d_b"), std::string("kb_b"), std::nullopt, std::nullopt);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->size(), 3u);
  // Both filters must hold at once: d_b exists, but not in kb_a.
  auto mismatch = chunk_list(*state_, std::string("d_b"), std::string("kb_a"), 10u, std::nullopt);
  ASSERT_TRUE(mismatch.ok());
  EXPECT_TRUE(mismatch->empty());
}

TEST_F(ChunkListTest, UndecodableRowIsLeftOut) {
  // A negative page does not fit the unsigned field, so decoding that row fails. The rest of the
  // list must still come back, with c0002 moving up to second place.
  exec("UPDATE chunks SET page=-1 WHERE id='d_b_c0001'");
  auto chunks = chunk_list(*state_, std::string("d_b"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(chunks.ok());
  ASSERT_EQ(chunks->size(), 2u);
  EXPECT_EQ((*chunks)[1].id, "d_b_c0002");
}

TEST_F(ChunkListTest, StatsCountPerDocument) {
  auto stats = chunk_stats(*state_, "kb_a");
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->total, 2100);
  EXPECT_EQ(stats->by_doc, (std::map<std::string, int64_t>{{"d_new", 2100}}));

  // Gives a second document in kb_a its first chunk: 2100 + 1 = 2101, and d_old now appears in the
  // map.
  add_chunk("d_old_c0000", "d_old", "kb_a", 0, "old");
  stats = chunk_stats(*state_, "kb_a");
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->total, 2101);
  std::string json;
  JsonWriter w(json);
  write_record(w, *stats);
  EXPECT_EQ(json, R"({"total":2101,"byDoc":{"d_new":2100,"d_old":1}})");

  auto empty = chunk_stats(*state_, "kb_empty");
  ASSERT_TRUE(empty.ok());
  // Both writers fill the same string, so the earlier text is removed first.
  json.clear();
  JsonWriter w2(json);
  write_record(w2, *empty);
  EXPECT_EQ(json, R"({"total":0,"byDoc":{}})");
}

}  // namespace
}  // namespace tess::library
