/*
 * Checks that writing a parsed document replaces its previous version completely or changes
 * nothing. Most tests send a path with generated chunks and vectors through write(), which leaves
 * the id and fingerprint to be worked out at write time, then read the tables with SQL. Where a
 * write must fail, a snapshot of the document tables taken before it is compared with one taken
 * after. write() locks `state_->db` itself, so a test that needs the connection releases its own
 * lock first. The last tests cover the helpers that derive size, fingerprint and name from a path.
 */
#include "store/docs/doc_write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "indexing/core/index_control.h"
#include "store/app_state.h"
#include "store/docs/doc_ids.h"
#include "store/docs/file_facts.h"
#include "store/docs/testing/doc_store_fixture.h"
#include "store/docs/tombstones.h"

namespace tess::store {
namespace {

using parsing::PageText;
using testing::DocStoreTest;
using text::TextChunk;

// Four chunks share a page, counted from 1: chunk 3 is on page 1, chunk 4 on page 2, and twelve
// chunks reach page 3. The tag tells old text from new after a rewrite.
std::vector<TextChunk> make_chunks(size_t n, const std::string& tag) {
  std::vector<TextChunk> chunks;
  for (size_t i = 0; i < n; ++i) {
    chunks.push_back(
        TextChunk{i, static_cast<uint32_t>(1 + i / 4), tag + " chunk " + std::to_string(i)});
  }
  return chunks;
}

// The first component differs per vector, so swapped vectors would show. The values used here have
// exact float forms, which lets their stored bytes be compared as hex.
std::vector<std::vector<float>> make_vectors(size_t n, float base) {
  std::vector<std::vector<float>> vectors;
  for (size_t i = 0; i < n; ++i) vectors.push_back({base + static_cast<float>(i), -1.5f, 0.25f});
  return vectors;
}

class DocWriteTest : public DocStoreTest {
 protected:
  Result<size_t> write(const std::string& kb, const std::filesystem::path& path,
                       const std::vector<PageText>& pages, const std::vector<TextChunk>& chunks,
                       const std::vector<std::vector<float>>& vectors,
                       const std::string& source = "upload", uint64_t space = 7) {
    return write_parsed_document(*state_, kb, path, pages, chunks, vectors, space, source);
  }

  // Every stored fact of the documents, for before/after comparisons.
  std::vector<std::string> snapshot() {
    // Rows are read in a fixed order so that two snapshots compare equal when nothing changed.
    // updated_at is included, so even a write that altered only the time would be noticed; ifnull
    // keeps a NULL error from turning the whole row into NULL.
    std::vector<std::string> out;
    for (const char* sql :
         {"SELECT id||'|'||kb_id||'|'||name||'|'||path||'|'||doc_type||'|'||size_bytes||'|'||"
          "status||'|'||progress||'|'||ifnull(error,'NULL')||'|'||source||'|'||updated_at||'|'||"
          "hash||'|'||searchable||'|'||index_stopped FROM docs ORDER BY id",
          "SELECT doc_id||'|'||page||'|'||ord||'|'||text FROM pages ORDER BY doc_id, ord",
          "SELECT id||'|'||doc_id||'|'||kb_id||'|'||page||'|'||ord||'|'||text||'|'||tokens FROM "
          "chunks ORDER BY id",
          "SELECT chunk_id||'|'||kb_id||'|'||dim||'|'||hex(vec)||'|'||space FROM vectors ORDER BY "
          "chunk_id"}) {
      for (std::string& row : column(sql)) out.push_back(std::move(row));
    }
    return out;
  }
};

TEST_F(DocWriteTest, WritesRowPagesChunksAndVectors) {
  const auto path = file("guide.md", "0123456789");
  const std::vector<PageText> pages = {{1, "page one"}, {3, "page three"}};
  // The source and space differ from the defaults of write(). The largest 64-bit space has the
  // same bits as the signed value -1, which is what the vectors query below reads back.
  auto written = write("kb_a", path, pages, make_chunks(3, "v1"), make_vectors(2, 1.0f), "folder",
                       0xFFFFFFFFFFFFFFFFull);
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(*written, 3u);
  const std::string id = plain_doc_id(path);
  EXPECT_EQ(column("SELECT name||'|'||doc_type||'|'||size_bytes||'|'||status||'|'||progress||'|'||"
                   "source||'|'||searchable||'|'||(error IS NULL)||'|'||hash FROM docs"),
            std::vector<std::string>{"guide.md|MD|10|indexed|100.0|folder|1|1|" +
                                     file_fingerprint(path)});
  // ord is the position in the list given, not the page number: page 3 comes second and so has ord
  // 1.
  EXPECT_EQ(column("SELECT page||':'||ord||':'||text FROM pages ORDER BY ord"),
            (std::vector<std::string>{"1:0:page one", "3:1:page three"}));
  EXPECT_EQ(column("SELECT id FROM chunks ORDER BY id"),
            (std::vector<std::string>{id + "_c0000", id + "_c0001", id + "_c0002"}));
  // Three chunks, two vectors: the third chunk has none.
  EXPECT_EQ(column("SELECT chunk_id||'|'||dim||'|'||length(vec)||'|'||space FROM vectors ORDER BY "
                   "chunk_id"),
            (std::vector<std::string>{id + "_c0000|3|12|-1", id + "_c0001|3|12|-1"}));
  EXPECT_EQ(column("SELECT hex(vec) FROM vectors ORDER BY chunk_id LIMIT 1"),
            std::vector<std::string>{"0000803F0000C0BF0000803E"});  // 1.0, -1.5, 0.25 LE
  // The knowledge base's own time is updated in the same transaction as the document.
  EXPECT_NE(column("SELECT updated_at FROM kbs WHERE id='kb_a'")[0], "t0");
}

TEST_F(DocWriteTest, FailureAtTheTenthChunkLeavesThePreviousVersionWhole) {
  const auto path = file("long.md");
  ASSERT_TRUE(
      write("kb_a", path, {{1, "old page"}}, make_chunks(12, "old"), make_vectors(12, 1)).ok());
  const std::vector<std::string> before = snapshot();
  // Chunk ids count from zero, so the tenth ends in _c0009. By then the document row is updated,
  // the old chunks and pages are deleted and the new pages are in. ABORT undoes only the failing
  // statement; the earlier steps are undone when the transaction object rolls back.
  exec(
      "CREATE TRIGGER fail_tenth BEFORE INSERT ON chunks WHEN NEW.id LIKE '%_c0009' "
      "BEGIN SELECT RAISE(ABORT, 'disk went away'); END");

  // The file, source and space all change as well, so a leftover of the new version in any of
  // those columns would make the snapshots differ.
  file("long.md", "a longer new version");
  auto failed = write("kb_a", path, {{1, "new page"}, {2, "more"}}, make_chunks(12, "new"),
                      make_vectors(12, 9), "folder", 99);
  ASSERT_FALSE(failed.ok());
  // With a single document there is no second attempt one by one; the engine's message comes back
  // as it was.
  EXPECT_EQ(failed.error().message(), "disk went away");
  EXPECT_EQ(snapshot(), before);

  // The connection is usable afterwards: no transaction was left open.
  exec("DROP TRIGGER fail_tenth");
  EXPECT_TRUE(write("kb_a", path, {{1, "new page"}}, make_chunks(12, "new"), {}).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks WHERE text LIKE 'new%'"), 12);
  // The new version was given no vectors, so zero rows here also shows that the twelve old ones
  // went with their chunks.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vectors"), 0);
}

TEST_F(DocWriteTest, StoppedDocumentBeatsTombstone) {
  const auto path = file("gone.md");
  {
    // The block ends the lock before write() is called, which takes the same lock.
    auto db = state_->db.lock();
    ASSERT_TRUE(put_tombstone(*db, "kb_a", path.string()).ok());
  }
  indexing::index_stop_add(state_->index_control, plain_doc_id(path));
  auto stopped = write("kb_a", path, {{1, "x"}}, make_chunks(1, "x"), {});
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message(), "doc_stopped");

  // With the stop mark gone the same write reaches the tombstone test, which shows that both
  // refusals applied and the stop was answered first.
  indexing::index_stop_remove(state_->index_control, plain_doc_id(path));
  auto deleted = write("kb_a", path, {{1, "x"}}, make_chunks(1, "x"), {});
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().message(), "doc_deleted");
  // Both refusals come before the transaction begins, so not even a document row appears.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 0);
}

TEST_F(DocWriteTest, SameFileInTwoKnowledgeBasesGivesTwoRows) {
  const auto path = file("shared.md");
  ASSERT_TRUE(write("kb_a", path, {{1, "a"}}, make_chunks(2, "a"), make_vectors(2, 1)).ok());
  ASSERT_TRUE(write("kb_b", path, {{1, "b"}}, make_chunks(3, "b"), make_vectors(3, 1)).ok());
  // The first knowledge base gets the plain id. That id is then taken, so the second gets one
  // salted with its own name.
  EXPECT_EQ(column("SELECT kb_id||'|'||id FROM docs ORDER BY kb_id"),
            (std::vector<std::string>{"kb_a|" + plain_doc_id(path),
                                      "kb_b|" + salted_doc_id("kb_b", path)}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks WHERE kb_id='kb_a'"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks WHERE kb_id='kb_b'"), 3);
  // Rewriting the second keeps its salted id and leaves the first alone.
  ASSERT_TRUE(write("kb_b", path, {{1, "b2"}}, make_chunks(1, "b2"), {}).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks WHERE kb_id='kb_a'"), 2);
  EXPECT_EQ(column("SELECT id FROM docs WHERE kb_id='kb_b'"),
            std::vector<std::string>{salted_doc_id("kb_b", path)});
}

TEST_F(DocWriteTest, RewriteKeepsIdSourcePathAndStopFlag) {
  const auto path = file("keep.md");
  // This id is neither the plain nor the salted one, so the write can reach the row only through
  // its stored path. The index_stopped column does not refuse the write: the stop test looks at
  // the stop set in `index_control`.
  run("INSERT INTO docs(id, kb_id, name, path, doc_type, source, updated_at, index_stopped) "
      "VALUES('doc_custom00000001', 'kb_a', 'old', ?1, 'TXT', 'folder', 't', 1)",
      path.string());
  ASSERT_TRUE(write("kb_a", path, {{1, "p"}}, make_chunks(1, "p"), {}, "upload").ok());
  // The name is refreshed from the path, while the source stays 'folder' although the write said
  // "upload".
  EXPECT_EQ(column("SELECT id||'|'||name||'|'||source||'|'||path||'|'||index_stopped FROM docs"),
            std::vector<std::string>{"doc_custom00000001|keep.md|folder|" + path.string() + "|1"});
}

TEST_F(DocWriteTest, NeverTakesOverARowOfAnotherKnowledgeBase) {
  // kb_b owns both the plain id of the path and, through an old import, the id the salt
  // would give kb_a: the write must fail rather than move or rewrite kb_b's document.
  const auto path = file("taken.md");
  const std::string plain = plain_doc_id(path);
  const std::string salted = salted_doc_id("kb_a", path);
  add_doc({.id = plain, .kb_id = "kb_b", .path = path.string(), .updated_at = "t"});
  add_doc({.id = salted, .kb_id = "kb_b", .path = "/elsewhere/other.md", .updated_at = "t"});
  // This is the id kb_a's first chunk would get under the salted id, so a takeover would delete or
  // replace this text and the snapshot would show it.
  add_chunk({.id = salted + "_c0000",
             .doc_id = salted,
             .kb_id = "kb_b",
             .text = "kb_b text",
             .tokens = 3,
             .created_at = "t"});
  const std::vector<std::string> before = snapshot();

  auto result = write("kb_a", path, {{1, "a"}}, make_chunks(2, "a"), make_vectors(2, 1));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "doc_id_conflict");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(DocWriteTest, EmptyChunkListStillReplacesTheVersion) {
  const auto path = file("empty.md");
  ASSERT_TRUE(write("kb_a", path, {{1, "old"}}, make_chunks(4, "old"), make_vectors(4, 1)).ok());
  // Puts the row in the state of an unfinished run, so the checks below prove that the write
  // itself restores status and searchable and clears the error.
  exec("UPDATE docs SET status='indexing', searchable=0, error='x'");
  auto written = write("kb_a", path, {{2, "new"}}, {}, {});
  ASSERT_TRUE(written.ok());
  // Zero chunks is a successful write and not a failure: the page is replaced and the old chunks
  // and vectors are gone.
  EXPECT_EQ(*written, 0u);
  EXPECT_EQ(column("SELECT status||'|'||searchable||'|'||ifnull(error,'NULL') FROM docs"),
            std::vector<std::string>{"indexed|1|NULL"});
  EXPECT_EQ(column("SELECT page||':'||text FROM pages"), std::vector<std::string>{"2:new"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vectors"), 0);
}

TEST_F(DocWriteTest, UnreadableFileIsStoredWithSizeZeroAndEmptyHash) {
  // The parent folder does not exist either. The write still succeeds, because size and hash fall
  // back to 0 and '' when the file cannot be read, and the type comes from the extension.
  const std::filesystem::path missing = dir() / "nowhere" / "ghost.pdf";
  ASSERT_TRUE(write("kb_a", missing, {{1, "p"}}, make_chunks(1, "p"), {}).ok());
  EXPECT_EQ(column("SELECT size_bytes||'|'||hash||'|'||doc_type FROM docs"),
            std::vector<std::string>{"0||PDF"});
}

TEST(FileFingerprint, SizeColonNanosecondsSinceEpoch) {
  tess::testing::TempDir tmp;
  const auto path = tmp.path() / "ten.txt";
  tess::testing::write_file(path, "0123456789");
  // The time is set through the system clock and converted, because the file clock may count from
  // another epoch. 2500 milliseconds are 2500000000 nanoseconds, the part after the colon.
  std::filesystem::last_write_time(
      path, std::chrono::file_clock::from_sys(
                std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::milliseconds(2500))));
  EXPECT_EQ(file_fingerprint(path), "10:2500000000");
  EXPECT_EQ(file_fingerprint(tmp.path() / "missing"), "");
  EXPECT_EQ(file_size_or_zero(tmp.path() / "missing"), 0);
}

// The length a fingerprint carries is the file's, or 0 where there is none to read.
TEST(FingerprintSize, ReadsTheLengthBeforeTheColon) {
  struct Case {
    const char* fingerprint;
    int64_t size;
  };
  // Text without a usable length gives 0: empty, not a number, or negative. The last case does not
  // fit in 32 bits, so a narrower type would fail it.
  const Case cases[] = {
      {"10:2500000000", 10},           {"0:17", 0}, {"", 0}, {"x:1", 0}, {"-3:1", 0},
      {"123456789012:0", 123456789012}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fingerprint);
    EXPECT_EQ(fingerprint_size(c.fingerprint), c.size);
  }
  tess::testing::TempDir tmp;
  const auto path = tmp.path() / "ten.txt";
  tess::testing::write_file(path, "0123456789");
  // Both ways of getting the size must agree, here on 10.
  EXPECT_EQ(fingerprint_size(file_fingerprint(path)), file_size_or_zero(path));
}

TEST(DocNameOf, FinalComponentOrUntitled) {
  EXPECT_EQ(doc_name_of("/a/b/Report 2024.pdf"), "Report 2024.pdf");
  // The byte 0xff cannot occur in UTF-8, so the whole name is replaced rather than repaired. The
  // root path below has no final component and gets the same fallback.
  EXPECT_EQ(doc_name_of("/a/b/bad\xff.pdf"), "untitled");
  EXPECT_EQ(doc_name_of("/"), "untitled");
}

}  // namespace
}  // namespace tess::store
