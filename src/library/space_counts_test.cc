// The vector-space guard keeps its counts per knowledge base between queries; every write
// that changes a knowledge base's vectors must make the next guard query count afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "indexing/embed_settings.h"
#include "library/doc_removal.h"
#include "library/kb_delete.h"
#include "library/testing/library_fixture.h"
#include "store/app_state.h"
#include "store/docs/doc_ids.h"
#include "store/docs/doc_write.h"

namespace tess::library {
namespace {

// The space the guard is asked about in all these tests. Its top bit is set, so it is negative as
// a signed 64-bit integer, the kind SQLite stores.
constexpr uint64_t kSpace = 0x9e3779b97f4a7c15u;

// Offers two ways to the same numbers: counts() asks through the application state, where kept
// counts may answer, and counted() runs the statement on the connection. A test compares them to
// find a stale count.
class SpaceCountsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    add_kb("kb_a");
    add_kb("kb_b");
  }

  // Writes the document with `n` chunks of width `dim` in `space`, as an index run does.
  void write_doc(const std::string& kb, const std::string& file, size_t n, size_t dim = 8,
                 uint64_t space = kSpace) {
    const std::filesystem::path path = dir() / file;
    tess::testing::write_file(path, "text");
    std::vector<parsing::PageText> pages = {{1, "text"}};
    std::vector<text::TextChunk> chunks;
    std::vector<std::vector<float>> vectors;
    for (size_t i = 0; i < n; ++i) {
      chunks.push_back({i, 1, "chunk " + std::to_string(i)});
      // The values do not matter here; the guard looks at the number of vectors, their width and
      // their space.
      vectors.push_back(std::vector<float>(dim, 0.5f));
    }
    Result<size_t> written =
        store::write_parsed_document(*state_, kb, path, pages, chunks, vectors, space, "upload");
    ASSERT_TRUE(written.ok()) << written.error().message();
  }
  std::string doc_id(const std::string& kb, const std::string& file) {
    // The lock lasts only for the lookup, so the id can be passed straight to doc_delete.
    auto db = state_->db.lock();
    return store::find_doc_id(*db, kb, dir() / file);
  }

  indexing::VectorSpaceCheck counts(std::optional<std::string_view> kb) {
    Result<indexing::VectorSpaceCheck> check = indexing::check_vector_space(*state_, kb, kSpace);
    EXPECT_TRUE(check.ok()) << check.error().message();
    // After a failed check an empty result is returned, so the test records the failure and goes
    // on without reading a missing value.
    return check.ok() ? *check : indexing::VectorSpaceCheck{};
  }
  // What the guard's statement gives without any kept counts.
  indexing::VectorSpaceCheck counted(std::optional<std::string_view> kb) {
    auto db = state_->db.lock();
    Result<indexing::VectorSpaceCheck> check = indexing::check_vector_space(*db, kb, kSpace);
    EXPECT_TRUE(check.ok()) << check.error().message();
    return check.ok() ? *check : indexing::VectorSpaceCheck{};
  }
};

TEST_F(SpaceCountsTest, KeptCountsAreRecountedAfterEveryVectorWrite) {
  struct Case {
    std::string name;
    std::function<void()> write;
  };
  // Each case changes the counts of kb_a, which start at two rows of width 8. The insert makes
  // five rows, and the first re-index gives five of width 16. The second re-index keeps two rows
  // of width 8 and changes only the foreign count, from 0 to 2. Both deletions leave none.
  const std::vector<Case> cases = {
      {"insert", [this] { write_doc("kb_a", "new.md", 3); }},
      {"re-index with other chunks", [this] { write_doc("kb_a", "one.md", 5, 16); }},
      {"re-index in another space", [this] { write_doc("kb_a", "one.md", 2, 8, 7); }},
      {"doc_delete", [this] { ASSERT_TRUE(doc_delete(*state_, {doc_id("kb_a", "one.md")}).ok()); }},
      {"kb_delete", [this] { ASSERT_TRUE(kb_delete(*state_, "kb_a", false).ok()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same state: an earlier one may have deleted kb_a or left a
    // tombstone for "one.md".
    exec("DELETE FROM kbs");
    exec("DELETE FROM doc_tombstones");
    add_kb("kb_a");
    add_kb("kb_b");
    write_doc("kb_a", "one.md", 2);
    write_doc("kb_b", "other.md", 4);
    // Kept once taken: the statement does not run again for an unchanged knowledge base.
    const indexing::VectorSpaceCheck before = counts("kb_a");
    // No id means all knowledge bases: 2 rows of kb_a and 4 of kb_b make 6.
    const indexing::VectorSpaceCheck before_all = counts(std::nullopt);
    EXPECT_EQ(before.rows, 2);
    EXPECT_EQ(before_all.rows, 6);
    // Asked before the write so that kb_b has kept counts as well.
    EXPECT_EQ(counts("kb_b").rows, 4);

    c.write();

    EXPECT_EQ(counts("kb_a"), counted("kb_a"));
    // Shows that the write really changed something; otherwise a stale count would pass the
    // comparison above.
    EXPECT_NE(counts("kb_a"), before);
    EXPECT_EQ(counts(std::nullopt), counted(std::nullopt));
    EXPECT_NE(counts(std::nullopt), before_all);
    // The write did not touch kb_b, and its answer must still be right.
    EXPECT_EQ(counts("kb_b"), counted("kb_b"));
  }
}

TEST_F(SpaceCountsTest, CountsMatchTheAggregateOverEveryKindOfRow) {
  write_doc("kb_a", "one.md", 3, 8);
  write_doc("kb_a", "wide.md", 1, 16);
  write_doc("kb_a", "unknown.md", 2, 8, 0);
  write_doc("kb_a", "foreign.md", 1, 8, 42);
  // Converted to unsigned, -5 becomes 2^64 - 5, so a value that is negative in signed form is
  // counted too.
  write_doc("kb_a", "negative.md", 1, 8, static_cast<uint64_t>(-5));
  // The rows are 3 + 1 + 2 + 1 + 1 = 8. The two chunks in space 0 count as zero_space, and the
  // single ones in 42 and -5 as foreign_space.
  const indexing::VectorSpaceCheck want{
      .dims = {8, 16}, .rows = 8, .zero_space = 2, .foreign_space = 2};
  EXPECT_EQ(counted("kb_a"), want);
  EXPECT_EQ(counts("kb_a"), want);
  EXPECT_EQ(counted(std::nullopt), want);
  // An id without rows gives the empty result, not an error.
  EXPECT_EQ(counted("kb_none"), indexing::VectorSpaceCheck{});
}

}  // namespace
}  // namespace tess::library
