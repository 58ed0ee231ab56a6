/*
 * Runs the import, retry and re-index commands against real files, a real database and the
 * fixture's shell, then checks three things: the returned counts and errors, the document rows,
 * and the events sent. A permit held on the index-run lock stands for another run in the cases
 * about a busy lock, with short_lock() cutting the wait. The case about cancelling uses a gate in
 * the embedding step to keep a first run active while the retry arrives. Cases that expect no run
 * check that the shell saw no event.
 */
#include "library/index_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/json.h"
#include "library/index_control_commands.h"
#include "library/testing/run_fixture.h"
#include "platform/testing/recorded_event.h"

namespace tess::library {
namespace {

using testing::EmbedGate;
using testing::kWait;

class IndexCommandsTest : public testing::RunFixture {
 protected:
  // The id comes from the path and the knowledge base, as it does for the run, so a later run over
  // the same file meets this row and does not add a second one.
  void insert_row(const std::filesystem::path& path, const std::string& kb,
                  const std::string& status, const std::string& source = "upload") {
    add_doc({.id = doc_id(path, kb),
             .kb_id = kb,
             .path = path.string(),
             .doc_type = "TXT",
             .status = status,
             .progress = 0,
             .source = source});
  }
};

TEST_F(IndexCommandsTest, ImportHandsEveryPathToTheRunDuplicatesIncluded) {
  const auto a = file("a.txt", "Alpha text.");
  const ImportResult r = doc_import(shell_, *state_, "kb_a", {a.string(), a.string()});
  EXPECT_EQ(r.indexed + r.skipped, 2) << r.errors.size();
  EXPECT_EQ(r.indexed, 2);  // an upload indexes the second copy again
  EXPECT_EQ(row(a), "indexed|100.0|NULL");
}

TEST_F(IndexCommandsTest, ARunThatCannotGetTheLockFailsItsDocumentsAsBusy) {
  const auto a = file("a.txt", "Alpha text.");
  const auto b = file("b.txt", "Beta text.");
  // One row is still 'indexing' and the other already 'indexed', to show which of them a busy lock
  // may change.
  insert_row(a, "kb_a", "indexing", "folder");
  insert_row(b, "kb_a", "indexed", "folder");
  // Held until the test ends, so the run below cannot get the lock however long it waits.
  runtime::TimedLock::Permit held = state_->index_run_lock.acquire();
  const ImportResult r =
      doc_import_with(shell_, *state_, "kb_a", {a.string(), b.string()}, short_lock());
  EXPECT_EQ(r.skipped, 2);
  EXPECT_EQ(r.errors, std::vector<std::string>{std::string(indexing::kIndexBusyMessage)});
  EXPECT_EQ(row(a), "failed|0.0|" + std::string(indexing::kIndexBusyMessage));
  EXPECT_EQ(row(b), "indexed|0.0|NULL");  // only rows still 'indexing' fail
  // The event goes out even though the run never got the lock.
  const std::optional<Json> done = wait_done();
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["skipped"], 2);
}

TEST_F(IndexCommandsTest, RetryFindsOnlyDocumentsOfTheKnowledgeBase) {
  const auto a = file("a.txt", "Alpha text.");
  // The file exists and its row is 'failed', so only the knowledge base can be the reason for
  // refusing the first case.
  insert_row(a, "kb_b", "failed");
  struct Case {
    const char* what;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"other knowledge base", {doc_id(a, "kb_b")}},
      {"no document", {"doc_missing"}},
      {"none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<ImportResult> r = doc_retry(shell_, *state_, "kb_a", c.ids);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "doc_not_found: select a failed document to retry");
  }
  EXPECT_EQ(row(a, "kb_b"), "failed|0.0|NULL");
  EXPECT_TRUE(shell_.events().empty());  // no run
}

TEST_F(IndexCommandsTest, RetryOfFilesThatAreAllGoneFailsThemAndStartsNoRun) {
  const auto a = file("a.txt", "x");
  const auto b = file("sub/b.md", "x");
  insert_row(a, "kb_a", "failed");
  // This row is 'indexed' on purpose: a retry does not ask for a failed status, and the missing
  // file turns the row to failed as well.
  insert_row(b, "kb_a", "indexed");
  std::filesystem::remove(a);
  std::filesystem::remove(b);
  const Result<ImportResult> r = doc_retry(shell_, *state_, "kb_a", {doc_id(a), doc_id(b)});
  ASSERT_FALSE(r.ok());
  const std::string missing_a = "file_missing: " + a.string() +
                                " is no longer on disk; delete this entry instead of retrying";
  const std::string missing_b = "file_missing: " + b.string() +
                                " is no longer on disk; delete this entry instead of retrying";
  // The name in front is the last part of the path, so "sub/b.md" appears as "b.md", while the
  // message keeps the full path.
  EXPECT_EQ(r.error().message(), "doc_retry_no_file: a.txt: " + missing_a + "; b.md: " + missing_b);
  EXPECT_EQ(row(a), "failed|0.0|" + missing_a);
  EXPECT_EQ(row(b), "failed|0.0|" + missing_b);
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(IndexCommandsTest, RetryPutsMissingFilesFirstAndTakesTheLastPresentSource) {
  const auto gone = file("gone.txt", "x");
  const auto a = file("a.txt", "Alpha text.");
  const auto b = file("b.txt", "Beta text.");
  insert_row(gone, "kb_a", "failed");
  insert_row(a, "kb_a", "failed", "upload");
  insert_row(b, "kb_a", "failed", "folder");
  // Every row carries a stop mark. The retry has to clear it, or the run would pass the two
  // present files over.
  exec("UPDATE docs SET index_stopped=1");
  std::filesystem::remove(gone);
  const Result<ImportResult> r =
      doc_retry(shell_, *state_, "kb_a", {doc_id(gone), doc_id(a), doc_id(b)});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->indexed, 2);
  EXPECT_EQ(r->failed, 0);
  ASSERT_FALSE(r->errors.empty());
  EXPECT_TRUE(r->errors[0].starts_with("gone.txt: file_missing: ")) << r->errors[0];
  EXPECT_EQ(row(a), "indexed|100.0|NULL");
  EXPECT_EQ(row(b), "indexed|100.0|NULL");
  // Sorted by name the rows are a.txt, b.txt and gone.txt. The run was started as "folder", the
  // source of b.txt, yet a.txt still says "upload".
  EXPECT_EQ(one("SELECT group_concat(source, ',') FROM (SELECT source FROM docs ORDER BY name)"),
            "upload,folder,upload");  // rows keep their own source
}

TEST_F(IndexCommandsTest, RetryOfTheActiveDocumentCancelsTheRunAndFollowsIt) {
  const auto a = file("a.txt", "Alpha text.");
  EmbedGate gate;
  indexing::IndexRunOptions gated;
  gated.embed = gate.embed();
  auto first = std::async(std::launch::async, [&] {
    return doc_import_with(shell_, *state_, "kb_a", {a.string()}, gated);
  });
  // The first run is now stopped inside its embedding step, holding the lock, so its document is
  // certain to be 'indexing' when the retry reads it.
  ASSERT_TRUE(gate.wait_entered());
  ASSERT_EQ(one("SELECT status FROM docs"), "indexing");

  // Needs a thread of its own, because the call returns only after the first run has ended and the
  // second has finished.
  auto retry = std::async(std::launch::async,
                          [&] { return doc_retry_with(shell_, *state_, "kb_a", {doc_id(a)}, {}); });
  // The retry cancels the active run before it waits for the lock. The flag is a plain
  // atomic that nobody signals, so its change is looked for until the deadline.
  const auto cancelled = [&] { return index_status(*state_)->state == "cancelling"; };
  for (auto until = std::chrono::steady_clock::now() + kWait;
       !cancelled() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }
  // An EXPECT, not an ASSERT: returning here would skip the release below, and the futures of
  // std::async wait in their destructors for runs that are still held at the gate.
  EXPECT_TRUE(cancelled());
  // Must come before first.get(), since the first run cannot notice the cancel and finish while
  // the gate holds it.
  gate.release();
  const ImportResult cancelled_run = first.get();
  EXPECT_EQ(cancelled_run.indexed, 0);
  const Result<ImportResult> retried = retry.get();
  ASSERT_TRUE(retried.ok()) << retried.error().message();
  EXPECT_EQ(retried->indexed, 1);
  EXPECT_EQ(row(a), "indexed|100.0|NULL");
}

TEST_F(IndexCommandsTest, RetryWaitingForABusyLockGivesUp) {
  const auto a = file("a.txt", "Alpha text.");
  insert_row(a, "kb_a", "failed");
  // The retry first resets the row to 'indexing', then its run gives up on the lock and fails it
  // as busy. The command itself still succeeds and carries the message in its errors.
  runtime::TimedLock::Permit held = state_->index_run_lock.acquire();
  const Result<ImportResult> r = doc_retry_with(shell_, *state_, "kb_a", {doc_id(a)}, short_lock());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->errors, std::vector<std::string>{std::string(indexing::kIndexBusyMessage)});
  EXPECT_EQ(row(a), "failed|0.0|" + std::string(indexing::kIndexBusyMessage));
}

TEST_F(IndexCommandsTest, ReindexOfAnEmptyKnowledgeBaseStillRunsAndReports) {
  const Result<ImportResult> r = doc_reindex(shell_, *state_, "kb_a", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->indexed + r->failed + r->skipped + r->chunks + r->queued, 0);
  const std::optional<Json> done = wait_done();
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["indexed"], 0);
  EXPECT_EQ((*done)["errors"], Json::array());
}

TEST_F(IndexCommandsTest, ReindexTouchesOnlyDocumentsOfTheKnowledgeBase) {
  const auto mine = file("mine.txt", "Mine.");
  const auto theirs = file("theirs.txt", "Theirs.");
  insert_row(mine, "kb_a", "failed");
  insert_row(theirs, "kb_b", "failed");
  const Result<ImportResult> r = doc_reindex(
      shell_, *state_, "kb_a", std::vector<std::string>{doc_id(mine), doc_id(theirs, "kb_b")});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->indexed, 1);
  EXPECT_EQ(row(mine), "indexed|100.0|NULL");
  EXPECT_EQ(row(theirs, "kb_b"), "failed|0.0|NULL");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE kb_id='kb_a'"), 1);
}

// A stop whose run was cancelled before it reached the document leaves its mark in the row;
// the next re-index, of the one document or of all, indexes it all the same.
TEST_F(IndexCommandsTest, ReindexIndexesADocumentStoppedInACancelledRun) {
  const auto a = file("a.txt", "Alpha text.");
  // Covers both ways of clearing the marks, by id and for the whole knowledge base. The row is
  // deleted and inserted again each time, so the second pass does not start from an indexed
  // document.
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "all documents" : "the document");
    exec("DELETE FROM docs");
    insert_row(a, "kb_a", "pending");
    exec("UPDATE docs SET index_stopped=1");
    const Result<ImportResult> r =
        doc_reindex(shell_, *state_, "kb_a",
                    all ? std::nullopt : std::optional(std::vector<std::string>{doc_id(a)}));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->indexed, 1);
    EXPECT_EQ(row(a), "indexed|100.0|NULL");
    EXPECT_EQ(one("SELECT index_stopped FROM docs"), "0");
  }
}

TEST_F(IndexCommandsTest, ReindexOfAllDocumentsBringsTombstonedOnesBack) {
  const auto a = file("a.txt", "Alpha.");
  // A re-index takes its paths from the docs table, so the file needs a row besides its tombstone
  // to reach the run.
  insert_row(a, "kb_a", "failed");
  run("INSERT INTO doc_tombstones(kb_id, path, at) VALUES('kb_a', ?1, ?2)", a.string(),
      "2020-01-01T00:00:00.000+00:00");
  const Result<ImportResult> r = doc_reindex(shell_, *state_, "kb_a", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->indexed, 1);
  // The run removed the tombstone as well as indexing the file.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones"), 0);
}

}  // namespace
}  // namespace tess::library
