// Several documents written together: the rows, refusals and failures each document would
// get from a write of its own, and a keyword index that holds every chunk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "indexing/core/index_control.h"
#include "store/app_state.h"
#include "store/docs/doc_ids.h"
#include "store/docs/doc_write.h"
#include "store/docs/file_facts.h"
#include "store/docs/testing/doc_store_fixture.h"
#include "store/docs/tombstones.h"

namespace tess::store {
namespace {

using parsing::PageText;
using testing::DocStoreTest;
using text::TextChunk;

// One document's parsed results, held for the call.
struct Parsed {
  std::filesystem::path path;
  std::string id;
  std::string fingerprint;
  std::vector<PageText> pages;
  std::vector<TextChunk> chunks;
  std::vector<std::vector<float>> vectors;
};

// Builds made-up results for a file. The tag goes into each text, so a query can tell documents
// and versions apart: tag "alpha" with 3 chunks and 2 vectors gives "alpha page", "alpha chunk 0"
// to "alpha chunk 2", and the vectors {0, 0.5} and {1, 0.5}. The two counts are separate so that a
// document can have fewer vectors than chunks.
Parsed parsed(const std::filesystem::path& path, const std::string& tag, size_t chunks,
              size_t vectors) {
  Parsed out{path, plain_doc_id(path), file_fingerprint(path), {{1, tag + " page"}}, {}, {}};
  for (size_t i = 0; i < chunks; ++i) {
    out.chunks.push_back(TextChunk{i, 1, tag + " chunk " + std::to_string(i)});
  }
  for (size_t i = 0; i < vectors; ++i) out.vectors.push_back({static_cast<float>(i), 0.5f});
  return out;
}

// write_all and write_alone pass the same knowledge base, the same 7 and the same "folder", so a
// difference between their rows can only come from the way of writing.
class DocBatchWriteTest : public DocStoreTest {
 protected:
  std::vector<Result<size_t>> write_all(const std::vector<Parsed>& docs) {
    std::vector<ParsedDocument> views;
    for (const Parsed& doc : docs) {
      // The view takes the address of doc.path, so `docs` must stay alive and unmoved until the
      // write returns.
      views.push_back({.doc_id = doc.id,
                       .path = &doc.path,
                       .pages = doc.pages,
                       .chunks = doc.chunks,
                       .vectors = doc.vectors,
                       .fingerprint = doc.fingerprint});
    }
    return write_parsed_documents(*state_, "kb_a", views, 7, "folder");
  }
  Result<size_t> write_alone(const Parsed& doc) {
    return write_parsed_document(*state_, "kb_a", doc.id, doc.path, doc.pages, doc.chunks,
                                 doc.vectors, 7, "folder", doc.fingerprint);
  }

  // Every stored fact but the times of the write, chunks in the order of their row ids.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    // Joining NULL with || makes the whole result NULL, so without ifnull a document without an
    // error would lose its other columns here. The row ids of pages and chunks give the order but
    // are not printed for pages, so the comparison rests on their order and not on the numbers.
    for (const char* sql :
         {"SELECT id||'|'||kb_id||'|'||name||'|'||path||'|'||doc_type||'|'||size_bytes||'|'||"
          "status||'|'||progress||'|'||ifnull(error,'NULL')||'|'||source||'|'||hash||'|'||"
          "searchable||'|'||index_stopped FROM docs ORDER BY id",
          "SELECT doc_id||'|'||page||'|'||ord||'|'||text FROM pages ORDER BY id",
          "SELECT id||'|'||doc_id||'|'||kb_id||'|'||page||'|'||ord||'|'||text||'|'||tokens FROM "
          "chunks ORDER BY rowid",
          "SELECT chunk_id||'|'||kb_id||'|'||dim||'|'||hex(vec)||'|'||space FROM vectors ORDER BY "
          "chunk_id"}) {
      for (std::string& row : column(sql)) out.push_back(std::move(row));
    }
    return out;
  }

  // Passes when the keyword index matches the chunks table entry for entry.
  void expect_keyword_index_whole() {
    auto db = state_->db.lock();
    // FTS5 takes its commands as inserts into the column named after the table; a problem it finds
    // comes back as an error of this statement.
    Status check = db->exec("INSERT INTO chunks_fts(chunks_fts) VALUES('integrity-check')");
    EXPECT_TRUE(check.ok()) << check.error().message();
  }
  int64_t keyword_hits(const std::string& query) {
    return scalar("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH ?1", query);
  }
};

TEST_F(DocBatchWriteTest, EachDocumentGetsTheRowsOfAWriteOfItsOwn) {
  // The three documents differ in shape: one with fewer vectors than chunks, one with neither, and
  // one with as many of each.
  const std::vector<Parsed> docs = {parsed(file("a.md", "alpha"), "alpha", 3, 2),
                                    parsed(file("b.md", "beta"), "beta", 0, 0),
                                    parsed(file("c.md", "gamma"), "gamma", 2, 2)};
  for (const Parsed& doc : docs) ASSERT_TRUE(write_alone(doc).ok());
  const std::vector<std::string> alone = rows();
  // The ids depend only on the paths, so with these rows still present the batch would replace
  // documents instead of adding them.
  exec("DELETE FROM docs");

  const std::vector<Result<size_t>> written = write_all(docs);
  ASSERT_EQ(written.size(), 3u);
  // 99 is a count no document here has, so a failed write cannot pass for a real count, not even
  // for the expected 0 of the second document.
  EXPECT_EQ(written[0].value_or(99), 3u);
  EXPECT_EQ(written[1].value_or(99), 0u);
  EXPECT_EQ(written[2].value_or(99), 2u);
  EXPECT_EQ(rows(), alone);
  expect_keyword_index_whole();
  // The word stands once in each chunk text, so the hits count the chunks: 3 + 0 + 2 = 5.
  EXPECT_EQ(keyword_hits("chunk"), 5);
}

TEST_F(DocBatchWriteTest, ARebuildLeavesNoOldEntryInTheKeywordIndex) {
  std::vector<Parsed> docs;
  for (int i = 0; i < 10; ++i) {
    docs.push_back(parsed(file("n" + std::to_string(i) + ".md"), "first", 3, 3));
  }
  for (const Result<size_t>& r : write_all(docs)) ASSERT_TRUE(r.ok());
  EXPECT_EQ(keyword_hits("first"), 30);
  std::vector<Parsed> again;
  // The same path gives the same id, so this is a rebuild. With 2 chunks in place of 3, the old
  // third chunk of each document has no successor and must be removed outright: 10 x 3 = 30
  // entries become 10 x 2 = 20.
  for (const Parsed& doc : docs) again.push_back(parsed(doc.path, "second", 2, 2));
  for (const Result<size_t>& r : write_all(again)) ASSERT_TRUE(r.ok());
  EXPECT_EQ(keyword_hits("first"), 0);
  EXPECT_EQ(keyword_hits("second"), 20);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 20);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vectors"), 20);
  expect_keyword_index_whole();
}

TEST_F(DocBatchWriteTest, ADocumentWhoseWriteFailsFailsAloneAndKeepsItsPreviousVersion) {
  const std::vector<Parsed> old = {parsed(file("a.md"), "old", 1, 1),
                                   parsed(file("b.md"), "old", 2, 2),
                                   parsed(file("c.md"), "old", 1, 1)};
  for (const Parsed& doc : old) ASSERT_TRUE(write_alone(doc).ok());
  // The trigger refuses the second new chunk of b. RAISE(ABORT) undoes only the failing statement
  // and leaves the transaction open, so whatever earlier statements did to b has to be undone by
  // the write itself.
  exec(
      "CREATE TRIGGER fail_b BEFORE INSERT ON chunks WHEN NEW.text = 'new b chunk 1' "
      "BEGIN SELECT RAISE(ABORT, 'disk went away'); END");

  const std::vector<Parsed> docs = {parsed(old[0].path, "new a", 2, 2),
                                    parsed(old[1].path, "new b", 2, 2),
                                    parsed(old[2].path, "new c", 1, 1)};
  const std::vector<Result<size_t>> written = write_all(docs);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].value_or(99), 2u);
  ASSERT_FALSE(written[1].ok());
  EXPECT_EQ(written[1].error().message(), "disk went away");
  EXPECT_EQ(written[2].value_or(99), 1u);
  // The chunks of b keep their old row ids and so come before the new ones of a and c.
  EXPECT_EQ(column("SELECT text FROM chunks ORDER BY rowid"),
            (std::vector<std::string>{"old chunk 0", "old chunk 1", "new a chunk 0",
                                      "new a chunk 1", "new c chunk 0"}));
  EXPECT_EQ(column("SELECT text FROM pages ORDER BY id"),
            (std::vector<std::string>{"old page", "new a page", "new c page"}));
  // 2 new vectors of a, the 2 old ones of b and 1 new one of c.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vectors"), 5);
  expect_keyword_index_whole();
  // The inner quotes make it a phrase, which matches only these words side by side; the unquoted
  // query below asks for both words anywhere in the text.
  EXPECT_EQ(keyword_hits("\"new b chunk\""), 0);
  EXPECT_EQ(keyword_hits("old chunk"), 2);
}

TEST_F(DocBatchWriteTest, StoppedAndDeletedDocumentsAreRefusedAndTheOthersWritten) {
  const std::vector<Parsed> docs = {
      parsed(file("a.md"), "a", 1, 1), parsed(file("stopped.md"), "s", 1, 1),
      parsed(file("deleted.md"), "d", 1, 1), parsed(file("c.md"), "c", 1, 1)};
  // The two refusals are recorded in different places: a stop in index_control under the document
  // id, a deletion in the database under the knowledge base and path.
  indexing::index_stop_add(state_->index_control, docs[1].id);
  {
    // The block ends the lock before write_all, which works on the same state.
    auto db = state_->db.lock();
    ASSERT_TRUE(put_tombstone(*db, "kb_a", docs[2].path.string()).ok());
  }
  const std::vector<Result<size_t>> written = write_all(docs);
  ASSERT_EQ(written.size(), 4u);
  // The refused documents stand between the written ones, which shows that each result keeps the
  // position of its document and that a refusal does not end the batch.
  EXPECT_TRUE(written[0].ok());
  ASSERT_FALSE(written[1].ok());
  EXPECT_EQ(written[1].error().message(), kDocStopped);
  ASSERT_FALSE(written[2].ok());
  EXPECT_EQ(written[2].error().message(), kDocDeleted);
  EXPECT_TRUE(written[3].ok());
  EXPECT_EQ(column("SELECT name FROM docs ORDER BY name"),
            (std::vector<std::string>{"a.md", "c.md"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 2);
}

}  // namespace
}  // namespace tess::store
