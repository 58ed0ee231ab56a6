/*
 * Checks how stored document rows change when indexing fails, when a file vanishes and when
 * tombstones filter a run. The tests get a good version through write_parsed_document, then apply
 * one row operation and read the tables back with plain SQL. Rows that must stay untouched are
 * compared as one joined string taken before and after the call. Operations taking the state lock
 * the database themselves; for those taking a connection the test takes `state_->db` first. Rows
 * in 'indexing' are made by SQL, since a completed write leaves 'indexed'.
 */
#include "store/docs/doc_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/app_state.h"
#include "store/docs/doc_ids.h"
#include "store/docs/doc_write.h"
#include "store/docs/testing/doc_store_fixture.h"
#include "store/docs/tombstones.h"
#include "wrap/sqlite/testing/faulty_disk.h"

namespace tess::store {
namespace {

using testing::DocStoreTest;
namespace fs = std::filesystem;

class DocRowsTest : public DocStoreTest {
 protected:
  // Stores one page, one chunk and one vector. The returned plain id is the row's id only while no
  // other knowledge base holds the same path, so each test stores a path under one knowledge base.
  std::string indexed_doc(const std::string& kb, const fs::path& path) {
    const std::vector<parsing::PageText> pages = {{1, "text"}};
    const std::vector<text::TextChunk> chunks = {{0, 1, "text"}};
    const std::vector<std::vector<float>> vectors = {{1.0f}};
    EXPECT_TRUE(write_parsed_document(*state_, kb, path, pages, chunks, vectors, 1, "upload").ok());
    return plain_doc_id(path);
  }
  std::string row(const std::string& id) {
    // In SQL, joining NULL to text gives NULL for the whole row, hence the ifnull around error. A
    // missing row reads as "none".
    std::vector<std::string> rows = column(
        "SELECT status||'|'||progress||'|'||ifnull(error,'NULL')||'|'||searchable||'|'||"
        "hash||'|'||source FROM docs WHERE id='" +
        id + "'");
    return rows.empty() ? "none" : rows[0];
  }
};

TEST_F(DocRowsTest, FailureOfAnIndexedDocumentKeepsItSearchableAsStale) {
  const fs::path path = file("a.md");
  const std::string id = indexed_doc("kb_a", path);
  EXPECT_TRUE(doc_is_indexed(*state_, id));
  const DocFailure f =
      record_doc_failure(*state_, "kb_a", id, path, "upload", "parse_failed: bad", true);
  EXPECT_EQ(f.error, "stale:parse_failed: bad");
  EXPECT_EQ(f.status, "indexed");
  EXPECT_EQ(column("SELECT status||'|'||progress||'|'||error||'|'||searchable FROM docs"),
            std::vector<std::string>{"indexed|100.0|stale:parse_failed: bad|1"});
  // The chunk of the earlier version must survive the failure, or the row would be marked
  // searchable with nothing to find.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 1);
}

TEST_F(DocRowsTest, FailureOfANewDocumentCreatesAFailedRow) {
  const fs::path path = file("new.md");
  const std::string id = plain_doc_id(path);
  EXPECT_FALSE(doc_is_indexed(*state_, id));
  const DocFailure f =
      record_doc_failure(*state_, "kb_a", id, path, "folder", "embed_failed: x", false);
  EXPECT_EQ(f.error, "embed_failed: x");
  EXPECT_EQ(f.status, "failed");
  // The empty field between searchable 0 and the source is the hash: a failed row has '' there.
  EXPECT_EQ(row(id), "failed|0.0|embed_failed: x|0||folder");
}

TEST_F(DocRowsTest, FailedRowOfAnotherKnowledgeBaseIsLeftAlone) {
  const fs::path path = file("theirs.md");
  const std::string id = indexed_doc("kb_b", path);
  const std::string before = row(id);
  {
    auto db = state_->db.lock();
    // The id is kb_b's but the call names kb_a, with a different path and source, so a wrongly
    // applied update would show in row() or in the path query below.
    insert_failed_doc(*db, "kb_a", id, "/other/path.md", "upload", "boom");
  }
  EXPECT_EQ(row(id), before);
  EXPECT_EQ(column("SELECT kb_id||'|'||path FROM docs"),
            std::vector<std::string>{"kb_b|" + path.string()});
}

TEST_F(DocRowsTest, MarkDocFailedTouchesOnlyIndexingRows) {
  const fs::path done = file("done.md");
  const fs::path busy = file("busy.md");
  const std::string done_id = indexed_doc("kb_a", done);
  const std::string busy_id = indexed_doc("kb_a", busy);
  // Only this row is put back to 'indexing'; done.md stays 'indexed' and must come through
  // unchanged.
  run("UPDATE docs SET status='indexing', progress=40 WHERE id=?1", busy_id);
  const std::string done_before = row(done_id);
  const std::vector<fs::path> paths = {done, busy, "/never/stored.md"};
  mark_doc_failed(*state_, "kb_a", paths, "interrupted: indexing ended");
  EXPECT_EQ(row(done_id), done_before);
  // 36 characters are "failed|0.0|" (11) and the first 25 of the message; the cut leaves out the
  // hash, which varies with the file's time.
  EXPECT_EQ(row(busy_id).substr(0, 36), "failed|0.0|interrupted: indexing end");
  // The path that was never stored gets no row: marking updates existing rows and creates none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 2);
}

// On a full disk the failures cannot be written: they are held for the reads, an earlier,
// more telling outcome is kept, and once there is room they are written and forgotten. Only
// rows that still say 'indexing' take a held outcome.
TEST_F(DocRowsTest, FailuresAFullDiskRefusesAreHeldAndWrittenOnceThereIsRoom) {
  sqlite::testing::FaultyDisk disk;
  reopen({});  // the database again, now on the failing disk
  const fs::path a = file("a.md");
  const fs::path b = file("b.md");
  const fs::path c = file("c.md");
  std::vector<std::string> ids;
  for (const fs::path& path : {a, b, c}) {
    ids.push_back(indexed_doc("kb_a", path));
    run("UPDATE docs SET status='indexing', progress=40 WHERE id=?1", ids.back());
  }
  UnwrittenOutcomes& held = state_->unwritten_outcomes;
  // An outcome is already held for a.md, so the later "interrupted" failure must not replace it.
  held.hold(ids[0], DocOutcome{"failed", 0, "database or disk is full"});

  disk.fail_writes(-1, sqlite::testing::DiskFault::kFull);
  // c.md is left out although its row is also 'indexing': it shows that a row without a held
  // outcome stays as it is.
  const std::vector<fs::path> paths = {a, b};
  mark_doc_failed(*state_, "kb_a", paths, "interrupted: indexing ended");
  // Tried while the disk is still full: a failed attempt must keep the outcomes held, as the finds
  // below confirm.
  held.write_held(*state_->db.lock());
  disk.heal();
  EXPECT_EQ(row(ids[0]).substr(0, 14), "indexing|40.0|");
  EXPECT_EQ(row(ids[1]).substr(0, 14), "indexing|40.0|");
  EXPECT_EQ(held.find(ids[0]), (DocOutcome{"failed", 0, "database or disk is full"}));
  EXPECT_EQ(held.find(ids[1]), (DocOutcome{"failed", 0, "interrupted: indexing ended"}));
  EXPECT_FALSE(held.find(ids[2]).has_value());
  EXPECT_EQ(held.held_for_indexing_rows(*state_->db.lock()).size(), 2u);

  run("UPDATE docs SET status='indexed' WHERE id=?1", ids[1]);  // taken care of meanwhile
  // With room again, a.md takes its held failure, while b.md's is dropped unwritten because its
  // row is no longer 'indexing'. Both leave the held set.
  held.write_held(*state_->db.lock());
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(row(ids[0]).substr(0, 35), "failed|0.0|database or disk is full");
  // The trailing N begins NULL: no error was written, and progress stays at 40 because the SQL
  // above changed only the status.
  EXPECT_EQ(row(ids[1]).substr(0, 14), "indexed|40.0|N");
  EXPECT_EQ(row(ids[2]).substr(0, 14), "indexing|40.0|");
}

TEST_F(DocRowsTest, DeleteByPathEmptiesTheCacheEvenWithoutARow) {
  const fs::path path = file("vanished.md");
  indexed_doc("kb_a", path);
  const uint64_t g0 = state_->vector_cache.generation();
  // Deleting a path without a row succeeds and still raises the cache generation by one, so the
  // real delete below brings it to g0 + 2.
  EXPECT_TRUE(delete_doc_by_path(*state_, "kb_a", "/no/such/row.md").ok());
  EXPECT_EQ(state_->vector_cache.generation(), g0 + 1);
  EXPECT_TRUE(delete_doc_by_path(*state_, "kb_a", path).ok());
  EXPECT_EQ(state_->vector_cache.generation(), g0 + 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vectors"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones"), 0);
}

TEST_F(DocRowsTest, TombstoneFiltersOfMountsAndRuns) {
  // The deleted path sits in the middle, so the filtered lists also show that the order of the
  // remaining paths is kept.
  const std::vector<fs::path> paths = {"/f/a.md", "/f/gone.md", "/f/b.md"};
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(put_tombstone(*db, "kb_a", "/f/gone.md").ok());
    ASSERT_TRUE(put_tombstone(*db, "kb_a", "/f/gone.md").ok());  // refreshes, no duplicate
    EXPECT_TRUE(is_tombstoned(*db, "kb_a", "/f/gone.md"));
    EXPECT_FALSE(is_tombstoned(*db, "kb_b", "/f/gone.md"));

    EXPECT_EQ(drop_tombstoned_paths(*db, "kb_a", paths),
              (std::vector<fs::path>{"/f/a.md", "/f/b.md"}));
    // A folder run that is not explicit skips the deleted file, counts it, and leaves the
    // tombstone in place for later runs.
    const RunPaths folder = filter_tombstoned_for_run(*db, "kb_a", "folder", false, paths);
    EXPECT_EQ(folder.paths, (std::vector<fs::path>{"/f/a.md", "/f/b.md"}));
    EXPECT_EQ(folder.skipped, 1);
    EXPECT_TRUE(is_tombstoned(*db, "kb_a", "/f/gone.md"));
  }
  struct Case {
    const char* source;
    bool explicit_run;
  };
  // An upload, or an explicit run of a folder, brings the file back: the full list is returned,
  // nothing is skipped and the tombstone is removed.
  for (const Case& c : {Case{"upload", false}, Case{"folder", true}}) {
    SCOPED_TRACE(c.source);
    auto db = state_->db.lock();
    // Put again for each case, since the previous case's filter removed it.
    ASSERT_TRUE(put_tombstone(*db, "kb_a", "/f/gone.md").ok());
    const RunPaths run = filter_tombstoned_for_run(*db, "kb_a", c.source, c.explicit_run, paths);
    EXPECT_EQ(run.paths, paths);
    EXPECT_EQ(run.skipped, 0);
    EXPECT_FALSE(is_tombstoned(*db, "kb_a", "/f/gone.md"));
  }
}

}  // namespace
}  // namespace tess::store
