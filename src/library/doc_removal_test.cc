#include "library/doc_removal.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "indexing/core/index_control.h"
#include "indexing/run/index_closers.h"
#include "library/index_commands.h"
#include "library/kb_mount.h"
#include "library/testing/run_fixture.h"
#include "wrap/sqlite/testing/faulty_disk.h"

namespace tess::library {
namespace {

using testing::EmbedGate;

class DocRemovalTest : public testing::RunFixture {
 protected:
  // A document with `chunks` chunks, each with a vector, and one page.
  void add_doc(const std::string& id, const std::string& kb, const std::string& path,
               const std::string& status, int chunks = 1) {
    TestState::add_doc({.id = id,
                        .kb_id = kb,
                        .path = path,
                        .name = "n",
                        .doc_type = "TXT",
                        .status = status,
                        .searchable = 1});
    run("UPDATE docs SET hash='1:2' WHERE id=?1", id);
    run("INSERT INTO pages(doc_id, page, ord, text) VALUES(?1, 1, 0, 'page')", id);
    for (int i = 0; i < chunks; ++i) {
      const std::string chunk = id + "_c" + std::to_string(i);
      add_chunk({.id = chunk, .doc_id = id, .kb_id = kb, .ord = i, .text = "text"});
      add_vector(chunk, kb, 1, {0x00, 0x00, 0x80, 0x3f}, 1);
    }
  }
  std::string status_of(const std::string& id) {
    return one(
        "SELECT status || '|' || progress || '|' || searchable || '|' || index_stopped || "
        "'|' || hash FROM docs WHERE id=?1",
        id);
  }
  int64_t content_of(const std::string& id) {
    return scalar(
        "SELECT (SELECT COUNT(*) FROM pages WHERE doc_id=?1) + (SELECT COUNT(*) FROM chunks "
        "WHERE doc_id=?1) + (SELECT COUNT(*) FROM vectors WHERE chunk_id LIKE ?1 || '_c%')",
        id);
  }
  uint64_t generation() const { return state_->vector_cache.generation(); }
  bool stopped(const std::string& id) {
    return indexing::index_stop_has(state_->index_control, id);
  }
};

TEST_F(DocRemovalTest, DeleteRemovesRowsLeavesTombstonesAndEmptiesTheCache) {
  add_doc("doc_1", "kb_a", "/same/path.txt", "indexed");
  add_doc("doc_2", "kb_b", "/same/path.txt", "indexed");
  const uint64_t before = generation();
  ASSERT_TRUE(doc_delete(*state_, {"doc_1", "doc_2", "doc_1", "doc_missing"}).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
  EXPECT_EQ(content_of("doc_1") + content_of("doc_2"), 0);
  EXPECT_EQ(column("SELECT kb_id || ' ' || path FROM doc_tombstones ORDER BY kb_id"),
            (std::vector<std::string>{"kb_a /same/path.txt", "kb_b /same/path.txt"}));
  EXPECT_GT(generation(), before);
}

TEST_F(DocRemovalTest, DeleteOfUnknownIdsWritesNothing) {
  ASSERT_TRUE(doc_delete(*state_, {"doc_missing"}).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones"), 0);
}

TEST_F(DocRemovalTest, AFailedDeleteKeepsEverythingAndItsStopEntries) {
  add_doc("doc_1", "kb_a", "/a.txt", "indexing");
  add_doc("doc_2", "kb_a", "/b.txt", "indexed");
  // The second document's vectors cannot be deleted: the whole list stays.
  exec(
      "CREATE TRIGGER no_delete BEFORE DELETE ON vectors WHEN old.chunk_id LIKE 'doc_2%' "
      "BEGIN SELECT RAISE(ABORT, 'vectors are locked'); END");
  const uint64_t before = generation();
  const Status s = doc_delete(*state_, {"doc_1", "doc_2"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "vectors are locked");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones"), 0);
  EXPECT_TRUE(stopped("doc_1"));
  EXPECT_EQ(generation(), before);
}

TEST_F(DocRemovalTest, StopChangesOnlyIndexingDocuments) {
  add_doc("doc_idx", "kb_a", "/a", "indexed");
  add_doc("doc_fail", "kb_a", "/b", "failed");
  add_doc("doc_pend", "kb_a", "/c", "pending");
  add_doc("doc_with", "kb_a", "/d", "indexing");
  add_doc("doc_without", "kb_a", "/e", "indexing", 0);
  ASSERT_TRUE(
      doc_stop_index(*state_, {"doc_idx", "doc_fail", "doc_pend", "doc_with", "doc_without", "x"})
          .ok());
  EXPECT_EQ(status_of("doc_idx"), "indexed|100.0|1|0|1:2");
  EXPECT_EQ(status_of("doc_fail"), "failed|100.0|1|0|1:2");
  EXPECT_EQ(status_of("doc_pend"), "pending|100.0|1|0|1:2");
  EXPECT_EQ(status_of("doc_with"), "indexed|100.0|1|1|1:2");
  EXPECT_EQ(status_of("doc_without"), "pending|0.0|0|1|1:2");
  EXPECT_EQ(content_of("doc_with"), 3);  // pages, chunks and vectors stay
  EXPECT_TRUE(stopped("doc_with"));
  EXPECT_TRUE(stopped("doc_without"));
  EXPECT_FALSE(stopped("doc_idx"));
}

TEST_F(DocRemovalTest, CancelEmptiesDocumentsAndCountsThem) {
  add_doc("doc_1", "kb_a", "/a", "indexed", 2);
  add_doc("doc_2", "kb_a", "/b", "indexing");
  const uint64_t before = generation();
  const Result<int64_t> n = doc_cancel_index(*state_, {"doc_1", "doc_2", "doc_missing"});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(status_of("doc_1"), "pending|0.0|0|0|");
  EXPECT_EQ(content_of("doc_1") + content_of("doc_2"), 0);
  EXPECT_TRUE(stopped("doc_2"));
  EXPECT_FALSE(stopped("doc_1"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones"), 0);
  EXPECT_GT(generation(), before);

  const uint64_t again = generation();
  const Result<int64_t> none = doc_cancel_index(*state_, {"doc_missing"});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);
  EXPECT_GT(generation(), again);  // emptied even when nothing matched
}

TEST_F(DocRemovalTest, ClearFailedDeletesOnlyFailedDocumentsOfTheKnowledgeBase) {
  add_doc("doc_1", "kb_a", "/a", "failed");
  add_doc("doc_2", "kb_a", "/b", "indexed");
  add_doc("doc_3", "kb_b", "/c", "failed");
  Result<int64_t> n = doc_clear_failed(*state_, "kb_a");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(column("SELECT id FROM docs ORDER BY id"),
            (std::vector<std::string>{"doc_2", "doc_3"}));
  const uint64_t before = generation();
  n = doc_clear_failed(*state_, "kb_a");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(generation(), before);  // nothing to delete: the cache stays
}

TEST_F(DocRemovalTest, ClearDocsCancelsTheRunOnlyWhenItHoldsOneOfThem) {
  struct Case {
    const char* status;
    bool running;
    bool cancelled;
  };
  const Case cases[] = {
      {"indexing", true, true},
      {"indexing", false, false},
      {"indexed", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.running ? " running" : " idle"));
    add_doc("doc_1", "kb_a", "/a", c.status);
    state_->index_control.running = c.running;
    state_->index_control.paused = true;
    state_->index_control.cancelled = false;
    ASSERT_TRUE(kb_clear_docs(*state_, "kb_a").ok());
    EXPECT_EQ(state_->index_control.cancelled.load(), c.cancelled);
    EXPECT_EQ(state_->index_control.paused.load(), !c.cancelled);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
  }
  state_->index_control.running = false;
  const uint64_t before = generation();
  EXPECT_TRUE(kb_clear_docs(*state_, "kb_a").ok());  // empty: still succeeds
  EXPECT_GT(generation(), before);
}

// Two files mounted, the run held at one of two moments while the command runs.
enum class Moment {
  kEmbeddingTheFirst,       // inside the embedding step of the first file
  kFirstWaitingToBeWritten  // the first finished and waiting in memory, the second embedding
};

class RemovalInRunTest : public DocRemovalTest {
 protected:
  // a_ is the first of the two files the run takes.
  void start_mount(Moment moment) {
    const bool waiting = moment == Moment::kFirstWaitingToBeWritten;
    a_ = file("a.txt", "Alpha text.");
    b_ = file("b.txt", "Beta text.");
    gate_.emplace(waiting ? 2 : 1);
    LibrarySeams seams;
    seams.run.embed = gate_->embed();
    if (waiting) seams.run.group_age = std::chrono::hours(1);
    const Result<ImportResult> mounted =
        kb_mount_with(shell_, *state_, "kb_a", folder().string(), false, seams);
    ASSERT_TRUE(mounted.ok()) << mounted.error().message();
    ASSERT_TRUE(gate_->wait_entered());
    if (!waiting) {
      ASSERT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE status='indexing'"), 2);
      return;
    }
    // The folder's order decides which of the two comes first.
    if (shell_.payloads("index:progress").front().at("docId") != doc_id(a_)) std::swap(a_, b_);
    // What every command sees of a meanwhile: a document still being indexed.
    ASSERT_EQ(row(a_), "indexing|90.0|NULL");
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 0);
  }
  Json finish() {
    gate_->release();
    std::optional<Json> done = wait_done();
    EXPECT_TRUE(done);
    return done.value_or(Json());
  }

  std::optional<EmbedGate> gate_;
  std::filesystem::path a_, b_;
};

TEST_F(RemovalInRunTest, DeletedDocumentsNeverComeBack) {
  start_mount(Moment::kEmbeddingTheFirst);
  // The run holds a; b waits its turn in the same run.
  ASSERT_TRUE(doc_delete(*state_, {doc_id(a_), doc_id(b_)}).ok());
  EXPECT_FALSE(stopped(doc_id(a_)));
  const Json done = finish();
  EXPECT_EQ(done["indexed"], 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones"), 2);
}

TEST_F(RemovalInRunTest, ADocumentDeletedWhileWaitingToBeWrittenIsNotWrittenBack) {
  start_mount(Moment::kFirstWaitingToBeWritten);
  ASSERT_TRUE(doc_delete(*state_, {doc_id(a_)}).ok());
  const Json done = finish();
  EXPECT_EQ(done["indexed"], 1);
  EXPECT_EQ(done["skipped"], 1);
  EXPECT_EQ(column("SELECT id FROM docs"), std::vector<std::string>{doc_id(b_)});
  EXPECT_EQ(column("SELECT doc_id FROM chunks"), std::vector<std::string>{doc_id(b_)});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones"), 1);
}

TEST_F(RemovalInRunTest, ACancelledDocumentIsNotWrittenBack) {
  start_mount(Moment::kEmbeddingTheFirst);
  const Result<int64_t> n = doc_cancel_index(*state_, {doc_id(a_)});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1);
  const Json done = finish();
  EXPECT_EQ(done["indexed"], 1);
  EXPECT_EQ(row(a_), "pending|0.0|NULL");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks WHERE doc_id=?1", doc_id(a_)), 0);
}

TEST_F(RemovalInRunTest, ClearingTheKnowledgeBaseCancelsTheRun) {
  start_mount(Moment::kEmbeddingTheFirst);
  ASSERT_TRUE(kb_clear_docs(*state_, "kb_a").ok());
  EXPECT_TRUE(state_->index_control.cancelled.load());
  const Json done = finish();
  EXPECT_EQ(done["indexed"], 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
}

TEST_F(RemovalInRunTest, ACancelledRunStillWritesWhatWasFinished) {
  start_mount(Moment::kFirstWaitingToBeWritten);
  ASSERT_TRUE(indexing::request_cancel(state_->index_control));
  const Json done = finish();
  EXPECT_EQ(done["indexed"], 1);
  EXPECT_EQ(row(a_), "indexed|100.0|NULL");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks WHERE doc_id=?1", doc_id(a_)), 1);
  EXPECT_EQ(row(b_), "failed|0.0|" + std::string(indexing::kCancelledDocMessage));
}

// A stopped document keeps its stop and the run goes on with the other, whether the stop
// came while it was embedded or while it waited to be written.
class StopInRunTest : public RemovalInRunTest, public ::testing::WithParamInterface<Moment> {};

TEST_P(StopInRunTest, AStoppedDocumentKeepsItsStopAndTheRunGoesOn) {
  start_mount(GetParam());
  ASSERT_TRUE(doc_stop_index(*state_, {doc_id(a_)}).ok());
  EXPECT_EQ(row(a_), "pending|0.0|NULL");
  const Json done = finish();
  EXPECT_EQ(done["indexed"], 1);  // b
  EXPECT_EQ(row(a_), "pending|0.0|NULL");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks WHERE doc_id=?1", doc_id(a_)), 0);
  EXPECT_EQ(row(b_), "indexed|100.0|NULL");
}

INSTANTIATE_TEST_SUITE_P(BothMoments, StopInRunTest,
                         ::testing::Values(Moment::kEmbeddingTheFirst,
                                           Moment::kFirstWaitingToBeWritten),
                         [](const ::testing::TestParamInfo<Moment>& moment) {
                           return moment.param == Moment::kEmbeddingTheFirst
                                      ? std::string("WhileEmbedded")
                                      : std::string("WhileWaitingToBeWritten");
                         });

// A document deleted while an index run has it between its write and the commit of that
// write, at three moments: a document big enough to be written at once, deleted at the next
// document's first event; one kept in memory for its write, deleted meanwhile; and a delete
// that starts at the first write of the commit itself and waits for it. Whichever way, no
// "indexed" event of it comes after its deletion, the run counts it as indexed only when its
// event came first, and nothing of it stays.
enum class DeleteMoment { kAfterAWriteOfItsOwn, kWhileWaitingToBeWritten, kAtTheCommit };

class DeleteInWriteTest : public DocRemovalTest,
                          public ::testing::WithParamInterface<DeleteMoment> {};

TEST_P(DeleteInWriteTest, ADeletedDocumentIsNeverAnnouncedAfterItsDeletion) {
  const DeleteMoment moment = GetParam();
  sqlite::testing::FaultyDisk disk;
  reopen({});  // the database again, now on the disk that can act at a write
  // Past the 8 MiB of texts and vectors that documents wait in memory for their write.
  std::string big;
  for (int i = 0; i < 10000; ++i) {
    big += "Sentence " + std::to_string(i) + " " + std::string(330, 'x') + "\n";
  }
  const auto a = file("a.txt", moment == DeleteMoment::kAfterAWriteOfItsOwn ? big : "Alpha.");
  const auto b = file("b.txt", "Beta text.");
  const std::string a_id = doc_id(a);
  const std::string b_id = doc_id(b);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;  // "indexed <id>" and "deleted", in the order they happened
  bool delete_started = false;
  int b_at_90 = 0;
  const auto note = [&](std::string entry) {
    std::lock_guard lock(mu);
    log.push_back(std::move(entry));
  };
  const auto delete_a = [&] {
    ASSERT_TRUE(doc_delete(*state_, {a_id}).ok());
    note("deleted");
  };
  std::thread deleter;
  shell_.set_event_hook([&](std::string_view name, const Json& payload) {
    if (name != "index:progress") return;
    const std::string id = payload.at("docId").get<std::string>();
    if (payload.at("status") == "indexed") note("indexed " + id);
    if (id != b_id || payload.at("status") != "indexing") return;
    const double progress = payload.at("progress").get<double>();
    // From another thread, as the page's command comes.
    if (moment != DeleteMoment::kAtTheCommit && progress == 5.0) std::thread(delete_a).join();
    // The second 90 of b says its vectors are complete (the first is its one batch's).
    if (moment == DeleteMoment::kAtTheCommit && progress == 90.0 && ++b_at_90 == 2) {
      // Both documents are kept; the next write is the commit of their write.
      disk.before_next_write([&] {
        deleter = std::thread([&] {
          {
            std::lock_guard lock(mu);
            delete_started = true;
          }
          cv.notify_all();
          delete_a();
        });
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return delete_started; });
      });
    }
  });
  indexing::IndexRunOptions options;
  options.group_age = std::chrono::hours(1);  // kept documents wait for the end of the run
  const ImportResult r =
      indexing::run_index_job(shell_, *state_, "kb_a", {a, b}, "upload", false, options);
  if (deleter.joinable()) deleter.join();
  shell_.set_event_hook(nullptr);

  const auto deleted_at = std::find(log.begin(), log.end(), "deleted");
  ASSERT_NE(deleted_at, log.end());
  EXPECT_EQ(std::find(deleted_at, log.end(), "indexed " + a_id), log.end());
  const bool a_announced = std::find(log.begin(), deleted_at, "indexed " + a_id) != deleted_at;
  EXPECT_EQ(r.indexed, a_announced ? 2 : 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "indexed " + b_id), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE id=?1", a_id), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks WHERE doc_id=?1", a_id), 0);
  EXPECT_EQ(row(b), "indexed|100.0|NULL");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones"), 1);
}

INSTANTIATE_TEST_SUITE_P(ThreeMoments, DeleteInWriteTest,
                         ::testing::Values(DeleteMoment::kAfterAWriteOfItsOwn,
                                           DeleteMoment::kWhileWaitingToBeWritten,
                                           DeleteMoment::kAtTheCommit),
                         [](const ::testing::TestParamInfo<DeleteMoment>& moment) {
                           switch (moment.param) {
                             case DeleteMoment::kAfterAWriteOfItsOwn:
                               return std::string("AfterAWriteOfItsOwn");
                             case DeleteMoment::kWhileWaitingToBeWritten:
                               return std::string("WhileWaitingToBeWritten");
                             case DeleteMoment::kAtTheCommit:
                               return std::string("AtTheCommit");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace tess::library
