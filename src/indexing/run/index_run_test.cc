// Whole index runs with the hashing embedder over real files on a temporary data root: which
// documents a run takes, what it writes, the events and counters it reports, and how pause,
// cancel and stop act on it. Runs that must be interrupted are steered from the run's own
// events and seams, never by timing.
#include "indexing/run/index_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/json.h"
#include "base/path_text.h"
#include "indexing/core/index_control.h"
#include "indexing/hash_embedder.h"
#include "indexing/local_model/local_model.h"
#include "indexing/run/index_closers.h"
#include "indexing/run/index_progress.h"
#include "indexing/run/testing/index_run_fixture.h"
#include "parsing/parse_document.h"
#include "parsing/testing/converter_stand_in.h"
#include "platform/testing/recorded_event.h"
#include "retrieval/core/vector_cache.h"
#include "store/docs/tombstones.h"
#include "wrap/sqlite/sqlite.h"
#include "wrap/sqlite/testing/faulty_disk.h"

namespace tess::indexing {
namespace {

using namespace std::chrono_literals;
using testing::IndexRunTest;

// An embedder that records the batches it was given and answers like the hashing embedder,
// optionally one vector short or with a side effect per call.
struct FakeEmbedder {
  std::mutex mu;
  std::vector<std::vector<std::string>> batches;
  std::function<void(size_t call)> on_call;
  bool one_short = false;

  EmbedFn fn() {
    return [this](const EmbedConfig& config, std::span<const std::string> texts,
                  const EmbedProgress& progress) -> Result<Vectors> {
      size_t call = 0;
      {
        std::lock_guard lock(mu);
        batches.emplace_back(texts.begin(), texts.end());
        call = batches.size();
      }
      if (on_call) on_call(call);
      if (progress) progress(1, 1);
      Vectors out = hash_embed_all(texts, config);
      if (one_short) out.pop_back();
      return out;
    };
  }
  std::vector<size_t> sizes() {
    std::lock_guard lock(mu);
    std::vector<size_t> out;
    for (const auto& b : batches) out.push_back(b.size());
    return out;
  }
};

std::vector<double> progress_values(const std::vector<Json>& events) {
  std::vector<double> out;
  for (const Json& e : events) out.push_back(e.at("progress").get<double>());
  return out;
}

TEST_F(IndexRunTest, EmptyRunTakesAndReleasesTheLockAndWritesNothing) {
  set_setting("embed_signature", "before");
  const ImportResult r = run({});
  EXPECT_EQ(import_result_json(r), import_result_json(ImportResult{}));
  EXPECT_EQ(setting("embed_signature"), "before");
  EXPECT_TRUE(state_->index_run_lock.try_acquire().has_value());
  EXPECT_EQ(index_state_word(state_->index_control), "idle");
  const std::vector<Json> done = shell_.payloads("index:done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(to_compact(done[0]),
            R"({"chunks":0,"errors":[],"failed":0,"indexed":0,"queued":0,"skipped":0})");
  EXPECT_TRUE(shell_.payloads("index:progress").empty());
}

// The state of these runs holds a local model engine whose load failed before.
class LocalEngineRunTest : public IndexRunTest {
 protected:
  void SetUp() override {
    IndexRunTest::SetUp();
    make_state(nullptr, engine_);
  }
  std::shared_ptr<EmbedEngine> engine_ = new_embed_engine(dir() / "embedding", 1);
};

TEST_F(LocalEngineRunTest, EveryRunGivesAFailedModelLoadAnotherChance) {
  // The hashing provider is configured: the reset does not depend on it.
  local_model_slot(engine_->model_dir)->lock()->error = "embed_onnx_file:gone";
  run({});
  EXPECT_FALSE(local_model_slot(engine_->model_dir)->lock()->error.has_value());
}

// The state of these runs holds the local model of a stand-in whose every vector holds NaN,
// as a damaged model file gives.
class NanModelRunTest : public IndexRunTest {
 protected:
  void SetUp() override {
    IndexRunTest::SetUp();
    make_state(nullptr, new_embed_engine(TESS_STAND_IN_MODELS "/embedding_nan", 1));
    set_setting("embed_provider", "local-onnx");
  }
};

TEST_F(NanModelRunTest, ModelGivingNaNFailsTheDocumentInsteadOfIndexingIt) {
  const auto a = file("a.txt", "The lighthouse keeper of the north harbour.");
  const ImportResult r = run({a});
  const std::string message = "embed_onnx: the model gave a value that is not a finite number";
  EXPECT_EQ(r.indexed, 0);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.errors, std::vector<std::string>{"a.txt: " + message});
  EXPECT_EQ(row(a), "failed|0.0|" + message);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vectors"), 0);
  EXPECT_EQ(setting("embed_signature"), "<unset>");
}

TEST_F(IndexRunTest, BusyLockFailsTheQueuedDocumentsWithOneError) {
  const auto a = file("a.txt", "Alpha.");
  const auto b = file("b.txt", "Beta.");
  insert_indexing_row(a);
  insert_indexing_row(b);
  runtime::TimedLock::Permit held = state_->index_run_lock.acquire();
  IndexRunOptions options;
  options.lock_timeout = 20ms;
  const ImportResult r = run({a, b}, "folder", false, options);
  EXPECT_EQ(r.skipped, 2);
  EXPECT_EQ(r.indexed + r.failed + r.chunks, 0);
  EXPECT_EQ(r.errors, std::vector<std::string>{std::string(kIndexBusyMessage)});
  EXPECT_EQ(row(a), "failed|0.0|" + std::string(kIndexBusyMessage));
  EXPECT_EQ(row(b), "failed|0.0|" + std::string(kIndexBusyMessage));
  const std::vector<Json> done = shell_.payloads("index:done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].at("skipped"), 2);
  EXPECT_EQ(done[0].at("errors").size(), 1u);
}

TEST_F(IndexRunTest, PoisonedDatabaseLockEndsTheRunBeforeItStarts) {
  const auto a = file("a.txt", "Alpha.");
  insert_indexing_row(a);
  state_->db.lock().mark_failed();
  const ImportResult r = run({a});
  EXPECT_EQ(r.errors, std::vector<std::string>{"db_locked"});
  EXPECT_EQ(r.indexed + r.failed + r.skipped, 0);
  EXPECT_EQ(row(a), "failed|0.0|" + std::string(kInterruptedMessage));
  EXPECT_EQ(shell_.payloads("index:done").size(), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 0);
}

TEST_F(IndexRunTest, TombstonedPathsStayOutOfFolderRunsAndComeBackOnRequest) {
  struct Case {
    const char* source;
    bool explicit_run;
    bool indexed;
  };
  const Case cases[] = {{"folder", false, false}, {"upload", false, true}, {"folder", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + (c.explicit_run ? " explicit" : ""));
    exec("DELETE FROM docs");
    const auto a = file("a.txt", "Alpha text.");
    // Deleted well before this run was asked for.
    TestState::run("INSERT INTO doc_tombstones(kb_id, path, at) VALUES('kb_a', ?1, ?2)", a.string(),
                   "2020-01-01T00:00:00.000+00:00");
    const ImportResult r = run({a}, c.source, c.explicit_run);
    EXPECT_EQ(r.indexed, c.indexed ? 1 : 0);
    EXPECT_EQ(r.skipped, c.indexed ? 0 : 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones"), c.indexed ? 0 : 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), c.indexed ? 1 : 0);
    exec("DELETE FROM doc_tombstones");
  }
}

TEST_F(IndexRunTest, DeletionWhileTheRunWaitedForTheLockKeepsThePathOut) {
  const auto a = file("a.txt", "Alpha text.");
  std::optional<runtime::TimedLock::Permit> held = state_->index_run_lock.acquire();
  auto task = shell_.runtime().spawn([&] { return run({a}, "upload"); });
  // The run is queued once it waits for the lock; its request time is taken before that.
  while (state_->index_run_lock.waiting_count() == 0) std::this_thread::yield();
  {
    auto db = state_->db.lock();
    ASSERT_TRUE(store::put_tombstone(*db, "kb_a", path_text(a)).ok());
  }
  held.reset();
  Result<ImportResult> r = task.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->indexed, 0);
  EXPECT_EQ(r->skipped, 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM doc_tombstones"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
}

// What doc_delete leaves while the run works: tombstones and no rows. Neither the document
// whose embedding then fails nor the one still waiting its turn may get a row back.
TEST_F(IndexRunTest, DocumentsDeletedDuringTheRunAreNotWrittenBack) {
  const auto a = file("a.txt", "Alpha text.");
  const auto b = file("b.txt", "Beta text.");
  insert_indexing_row(a);
  insert_indexing_row(b);
  FakeEmbedder embedder;
  embedder.one_short = true;  // a's embedding fails after the deletion
  embedder.on_call = [&](size_t) {
    auto db = state_->db.lock();
    ASSERT_TRUE(store::put_tombstone(*db, "kb_a", path_text(a)).ok());
    ASSERT_TRUE(store::put_tombstone(*db, "kb_a", path_text(b)).ok());
    ASSERT_TRUE(db->exec("DELETE FROM docs").ok());
  };
  IndexRunOptions options;
  options.embed = embedder.fn();
  const ImportResult r = run({a, b}, "folder", false, options);
  EXPECT_EQ(r.indexed + r.failed, 0);
  EXPECT_EQ(r.skipped, 2);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 0);
  EXPECT_TRUE(progress_of(b).empty());
}

TEST_F(IndexRunTest, UnchangedFolderFileIsSkippedButAnUploadRebuildsIt) {
  const auto a = file("a.txt", "Alpha text.");
  ASSERT_EQ(run({a}, "folder").indexed, 1);
  const std::string signature = setting("embed_signature");
  EXPECT_EQ(signature, "hash:64");

  set_setting("embed_signature", "older");
  const size_t before = progress_of(a).size();
  const ImportResult again = run({a}, "folder");
  EXPECT_EQ(again.skipped, 1);
  EXPECT_EQ(again.indexed, 0);
  EXPECT_EQ(setting("embed_signature"), "older");  // nothing indexed, nothing recorded
  const std::vector<Json> events = progress_of(a);
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().at("progress"), 100.0);
  EXPECT_EQ(events.back().at("status"), "indexed");
  EXPECT_EQ(events.back().at("runDone"), 1);

  EXPECT_EQ(run({a}, "upload").indexed, 1);
  EXPECT_EQ(setting("embed_signature"), signature);
}

TEST_F(IndexRunTest, FileEditedWhileIndexedIsRebuiltByTheNextFolderRun) {
  const auto a = file("a.txt", "First version.");
  IndexRunOptions options;
  bool edited = false;
  options.parse = [&](const std::filesystem::path& path, bool ocr,
                      const std::filesystem::path& dir) {
    auto pages = parsing::parse_document(path, ocr, dir);
    // The user saves a new version right after the old one was read.
    if (!edited) tess::testing::write_file(path, "Second, longer version of the text.");
    edited = true;
    return pages;
  };
  ASSERT_EQ(run({a}, "folder", false, options).indexed, 1);
  EXPECT_EQ(one("SELECT text FROM chunks"), "First version.");

  EXPECT_EQ(run({a}, "folder").indexed, 1);
  EXPECT_EQ(one("SELECT text FROM chunks"), "Second, longer version of the text.");
  EXPECT_EQ(run({a}, "folder").skipped, 1);
}

TEST_F(IndexRunTest, UnsupportedFileIsSkippedWithAFailedRow) {
  const auto x = file("notes.xyz", "whatever");
  const ImportResult r = run({x});
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.failed, 0);
  const std::string message = "unsupported_format: this file type cannot be indexed";
  EXPECT_EQ(r.errors, std::vector<std::string>{"notes.xyz: " + message});
  EXPECT_EQ(row(x), "failed|0.0|" + message);
  const std::vector<Json> events = progress_of(x);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("status"), "failed");
  EXPECT_EQ(events[0].at("error"), message);
}

TEST_F(IndexRunTest, EmbedsInBatchesOf64WithProgressFrom60To90) {
  const auto big = file("big.txt", chunky_text(130));
  FakeEmbedder embedder;
  IndexRunOptions options;
  options.embed = embedder.fn();
  const ImportResult r = run({big}, "upload", false, options);
  EXPECT_EQ(r.indexed, 1);
  EXPECT_EQ(r.chunks, 130);
  EXPECT_EQ(embedder.sizes(), (std::vector<size_t>{64, 64, 2}));
  // Texts go to the hashing embedder as they are, in chunk order.
  EXPECT_EQ(embedder.batches[2][1].substr(0, 13), "Sentence 129 ");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vectors WHERE dim=64"), 130);
  EXPECT_EQ(one("SELECT id FROM chunks ORDER BY id DESC LIMIT 1"), doc_id(big) + "_c0129");

  std::vector<double> embedding;
  for (const Json& e : progress_of(big)) {
    const double p = e.at("progress").get<double>();
    if (p > 60 && p < 100) embedding.push_back(p);
  }
  ASSERT_EQ(embedding.size(), 4u);  // one per batch, then the 90 of complete vectors
  EXPECT_DOUBLE_EQ(embedding[0], 60.0 + 30.0 * 64 / 130);
  EXPECT_DOUBLE_EQ(embedding[1], 60.0 + 30.0 * 128 / 130);
  EXPECT_DOUBLE_EQ(embedding[2], 90.0);
  EXPECT_DOUBLE_EQ(embedding[3], 90.0);
}

TEST_F(IndexRunTest, LocalModelTextsCarryThePassagePrefixOnce) {
  set_setting("embed_provider", "local-onnx");
  const auto a = file("a.txt", "passage: already prefixed.\nPlain one.");
  FakeEmbedder embedder;
  IndexRunOptions options;
  options.embed = embedder.fn();
  ASSERT_EQ(run({a}, "upload", false, options).indexed, 1);
  ASSERT_EQ(embedder.batches.size(), 1u);
  EXPECT_EQ(embedder.batches[0],
            (std::vector<std::string>{"passage: already prefixed. Plain one."}));
}

TEST_F(IndexRunTest, ProviderReturningOneVectorTooFewFailsTheDocument) {
  const auto big = file("big.txt", chunky_text(64));
  FakeEmbedder embedder;
  embedder.one_short = true;
  IndexRunOptions options;
  options.embed = embedder.fn();
  const ImportResult r = run({big}, "upload", false, options);
  const std::string message = "embed_count_mismatch: expected 64 vectors, got 63";
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.errors, std::vector<std::string>{"big.txt: " + message});
  EXPECT_EQ(row(big), "failed|0.0|" + message);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(setting("embed_signature"), "<unset>");  // nothing indexed
}

TEST_F(IndexRunTest, FailedRebuildKeepsTheIndexedVersionAsStale) {
  const auto a = file("a.txt", "Alpha text.");
  ASSERT_EQ(run({a}).indexed, 1);
  std::filesystem::remove(a);
  const ImportResult r = run({a});
  EXPECT_EQ(r.failed, 1);
  ASSERT_EQ(r.errors.size(), 1u);
  ASSERT_TRUE(r.errors[0].starts_with("a.txt: "));
  const std::string message = r.errors[0].substr(7);
  EXPECT_EQ(row(a), "indexed|100.0|stale:" + message);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 1);
  const Json last = progress_of(a).back();
  EXPECT_EQ(last.at("status"), "indexed");
  EXPECT_EQ(last.at("progress"), 100.0);
  EXPECT_EQ(last.at("error"), "stale:" + message);
}

TEST_F(IndexRunTest, WhitespaceOnlyDocumentFailsAsEmpty) {
  const auto blank = file("blank.md", "  \n\t\n   ");
  const ImportResult r = run({blank});
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.errors,
            std::vector<std::string>{"blank.md: empty_document: No indexable text was extracted"});
}

TEST_F(IndexRunTest, StopDuringEmbeddingLetsTheBatchFinishAndClosesTheDocument) {
  const auto big = file("big.txt", chunky_text(130));
  FakeEmbedder embedder;
  embedder.on_call = [&](size_t) { index_stop_add(state_->index_control, doc_id(big)); };
  IndexRunOptions options;
  options.embed = embedder.fn();
  const ImportResult r = run({big}, "upload", false, options);
  EXPECT_EQ(embedder.sizes(), std::vector<size_t>{64});
  EXPECT_EQ(r.indexed + r.failed + r.skipped, 0);  // a stopped document counts nowhere
  EXPECT_EQ(one("SELECT status || '|' || progress || '|' || searchable FROM docs"),
            "pending|0.0|0");
  EXPECT_FALSE(index_stop_has(state_->index_control, doc_id(big)));
  const Json last = progress_of(big).back();
  EXPECT_EQ(last.at("status"), "pending");
  EXPECT_EQ(last.at("progress"), 0.0);
  EXPECT_EQ(last.at("runDone"), 1);
}

TEST_F(IndexRunTest, DocumentStoppedWhileQueuedIsPassedOverOnce) {
  const auto a = file("a.txt", "Alpha text.");
  // What the stop command leaves for a document that a queued run still holds.
  insert_indexing_row(a);
  exec("UPDATE docs SET status='pending', index_stopped=1");
  const ImportResult r = run({a}, "folder");
  EXPECT_EQ(r.indexed + r.failed + r.skipped, 0);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(progress_of(a).empty());
  EXPECT_EQ(one("SELECT status || '|' || index_stopped FROM docs"), "pending|0");
  EXPECT_EQ(run({a}, "folder").indexed, 1);
}

TEST_F(IndexRunTest, ProgressEventsAndCountersOfAThreeDocumentRun) {
  const auto a = file("a.txt", "Alpha text.");
  const auto b = file("b.txt", "Beta text. More beta.");
  const auto c = file("c.txt", "Gamma.");
  const ImportResult r = run({a, b, c});
  EXPECT_EQ(Json(import_result_json(r)), (Json{{"indexed", 3},
                                               {"failed", 0},
                                               {"skipped", 0},
                                               {"chunks", 3},
                                               {"queued", 0},
                                               {"errors", Json::array()}}));
  const std::vector<Json> events = progress_of(a);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(to_compact(events[0]),
            R"({"docId":")" + doc_id(a) +
                R"(","error":null,"kbId":"kb_a","name":"a.txt","progress":5.0,"runDone":0,)"
                R"("runTotal":3,"status":"indexing"})");
  EXPECT_EQ(progress_values(events), (std::vector<double>{5, 35, 60, 90, 90, 100}));
  EXPECT_EQ(events.back().at("status"), "indexed");
  EXPECT_EQ(events.back().at("runDone"), 1);
  EXPECT_EQ(progress_of(c).back().at("runDone"), 3);
  EXPECT_EQ(progress_of(c).front().at("runDone"), 2);
  // Each document's own events keep their order; its final one comes with its write, which
  // may come after the next documents' first events.
  EXPECT_EQ(shell_.payloads("index:progress").size(), 18u);
  for (const std::filesystem::path& path : {a, b, c}) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<Json> own = progress_of(path);
    EXPECT_EQ(progress_values(own), (std::vector<double>{5, 35, 60, 90, 90, 100}));
    ASSERT_EQ(own.size(), 6u);
    const int index = own.front().at("runDone").get<int>();
    for (size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(own[i].at("runDone").get<int>(), index + (i == 5 ? 1 : 0));
    }
  }
  EXPECT_EQ(one("SELECT group_concat(status || ':' || progress || ':' || searchable) FROM docs"),
            "indexed:100.0:1,indexed:100.0:1,indexed:100.0:1");
  const std::vector<platform::testing::RecordedEvent> recorded = shell_.events();
  EXPECT_EQ(recorded.back().name, "index:done");
  EXPECT_EQ(recorded.back().payload, import_result_json(r));
}

// Finished documents wait in memory and are written together; one whose own write fails
// fails alone, and the others are indexed as if written one by one.
TEST_F(IndexRunTest, AFailedWriteAmongDocumentsWrittenTogetherFailsOnlyThatDocument) {
  const auto a = file("a.txt", "Alpha text.");
  const auto b = file("b.txt", "Beta text.");
  const auto c = file("c.txt", "Gamma text.");
  exec(
      "CREATE TRIGGER fail_beta BEFORE INSERT ON chunks WHEN NEW.text LIKE 'Beta%' "
      "BEGIN SELECT RAISE(ABORT, 'disk went away'); END");
  IndexRunOptions options;
  options.group_age = std::chrono::hours(1);
  const ImportResult r = run({a, b, c}, "upload", false, options);
  EXPECT_EQ(r.indexed, 2);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.chunks, 2);
  EXPECT_EQ(r.errors, std::vector<std::string>{"b.txt: disk went away"});
  EXPECT_EQ(row(a), "indexed|100.0|NULL");
  EXPECT_EQ(row(b), "failed|0.0|disk went away");
  EXPECT_EQ(row(c), "indexed|100.0|NULL");
  const Json last_b = progress_of(b).back();
  EXPECT_EQ(last_b.at("status"), "failed");
  EXPECT_EQ(last_b.at("progress"), 0.0);
  EXPECT_EQ(last_b.at("error"), "disk went away");
  EXPECT_EQ(last_b.at("runDone"), 2);
  EXPECT_EQ(progress_values(progress_of(a)), (std::vector<double>{5, 35, 60, 90, 90, 100}));
  EXPECT_EQ(progress_values(progress_of(c)), (std::vector<double>{5, 35, 60, 90, 90, 100}));
  // Written together: a's final event comes after the last document's first.
  const std::vector<Json> all = shell_.payloads("index:progress");
  const auto first_of_c = std::find_if(all.begin(), all.end(),
                                       [&](const Json& e) { return e.at("docId") == doc_id(c); });
  const auto final_of_a = std::find_if(all.begin(), all.end(), [&](const Json& e) {
    return e.at("docId") == doc_id(a) && e.at("status") == "indexed";
  });
  EXPECT_LT(first_of_c - all.begin(), final_of_a - all.begin());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'text'"), 2);
  exec("INSERT INTO chunks_fts(chunks_fts) VALUES('integrity-check')");
}

// While a finished document waits to be written, everyone else finds it as they would a
// document still being worked on: 'indexing' at 90 with no new chunks, and a kill would
// leave it so on disk, where the next start-up fails it as interrupted.
TEST_F(IndexRunTest, ADocumentWaitingToBeWrittenIsStillIndexingToEveryoneElse) {
  const auto a = file("a.txt", "Alpha text.");
  const auto b = file("b.txt", "Beta text.");
  insert_indexing_row(a);
  insert_indexing_row(b);
  FakeEmbedder embedder;
  std::string seen_by_command;
  std::string seen_on_disk;
  embedder.on_call = [&](size_t call) {
    if (call != 2) return;
    // Another thread, as a command would run.
    std::thread([&] {
      seen_by_command =
          row(a) + "|" +
          std::to_string(scalar("SELECT COUNT(*) FROM chunks WHERE doc_id=?1", doc_id(a)));
      auto disk = sqlite::Connection::open(db_path().string());
      ASSERT_TRUE(disk.ok());
      auto stmt = disk->prepare(
          "SELECT status || '|' || (SELECT COUNT(*) FROM chunks WHERE doc_id=?1) FROM docs "
          "WHERE id=?1");
      ASSERT_TRUE(stmt.ok() && stmt->bind_all(doc_id(a)).ok() && stmt->step().value_or(false));
      seen_on_disk = stmt->text(0).value_or("");
    }).join();
  };
  IndexRunOptions options;
  options.embed = embedder.fn();
  options.group_age = std::chrono::hours(1);
  const ImportResult r = run({a, b}, "folder", false, options);
  EXPECT_EQ(seen_by_command, "indexing|90.0|NULL|0");
  EXPECT_EQ(seen_on_disk, "indexing|0");
  EXPECT_EQ(r.indexed, 2);
  EXPECT_EQ(row(a), "indexed|100.0|NULL");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks WHERE doc_id=?1", doc_id(a)), 1);
}

// Another thread looking during embedding finds each row marked 'indexing', the failed one's
// error gone, the indexed one still searchable, and the progress of the latest event.
TEST_F(IndexRunTest, TheIndexingMarkIsInTheRowWhoeverLooksFirst) {
  const auto failed = file("failed.txt", "Failed before.");
  const auto indexed = file("indexed.txt", "Indexed before.");
  const auto fresh = file("fresh.txt", "No row yet.");
  add_doc({.id = doc_id(failed),
           .kb_id = "kb_a",
           .path = failed.string(),
           .doc_type = "TXT",
           .status = "failed",
           .progress = 0,
           .error = "old failure",
           .source = "upload"});
  ASSERT_EQ(run({indexed}).indexed, 1);
  struct Case {
    const std::filesystem::path* path;
    std::string want;  // status|progress|error|searchable when the embedder is called
  };
  const Case cases[] = {
      {&failed, "indexing|60.0|NULL|0"},
      {&indexed, "indexing|60.0|NULL|1"},
      {&fresh, "indexing|60.0|NULL|0"},
  };
  std::vector<std::string> seen;
  FakeEmbedder embedder;
  embedder.on_call = [&](size_t call) {
    const std::filesystem::path& path = *cases[call - 1].path;
    std::thread([&] {
      seen.push_back(
          one("SELECT status || '|' || progress || '|' || ifnull(error, 'NULL') || '|' || "
              "searchable FROM docs WHERE id=?1",
              doc_id(path)));
    }).join();
  };
  IndexRunOptions options;
  options.embed = embedder.fn();
  options.group_age = std::chrono::hours(1);
  const ImportResult r = run({failed, indexed, fresh}, "upload", true, options);
  EXPECT_EQ(r.indexed, 3);
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].path->filename().string());
    EXPECT_EQ(seen[i], cases[i].want);
    EXPECT_EQ(row(*cases[i].path), "indexed|100.0|NULL");
  }
}

// Whoever reads a document's row while it is indexed finds the progress of its latest
// event: the run's own thread at every event, another thread at the last.
TEST_F(IndexRunTest, EveryProgressEventIsInTheRowForWhoeverLooks) {
  const auto a = file("a.txt", "Alpha text.");
  const auto b = file("b.txt", chunky_text(70));
  struct Seen {
    double sent = 0;
    double here = -1;
  };
  double last_elsewhere = -1;
  std::vector<Seen> seen;
  const auto progress_of_row = [&](const std::string& id) {
    return std::stod(one("SELECT progress FROM docs WHERE id=?1", id));
  };
  shell_.set_event_hook([&](std::string_view name, const Json& payload) {
    if (name != "index:progress" || payload.at("status") != "indexing") return;
    const std::string id = payload.at("docId").get<std::string>();
    seen.push_back({.sent = payload.at("progress").get<double>(), .here = progress_of_row(id)});
    if (seen.size() == 11) std::thread([&] { last_elsewhere = progress_of_row(id); }).join();
  });
  const ImportResult r = run({a, b}, "upload");
  EXPECT_EQ(r.indexed, 2);
  ASSERT_EQ(seen.size(), 11u);  // 5, 35, 60, each embedding batch (a one, b two), 90
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(seen[i].here, seen[i].sent, 1e-9);
  }
  EXPECT_EQ(last_elsewhere, 90.0);
}

TEST_F(IndexRunTest, PauseHoldsTheRunUntilResume) {
  const auto a = file("a.txt", "Alpha.");
  const auto b = file("b.txt", "Beta.");
  const auto c = file("c.txt", "Gamma.");
  std::mutex mu;
  std::condition_variable cv;
  int pause_sleeps = 0;
  bool resumed = false;
  IndexRunOptions options;
  options.sleep = [&](std::chrono::milliseconds) {
    std::unique_lock lock(mu);
    ++pause_sleeps;
    cv.notify_all();
    cv.wait(lock, [&] { return resumed; });
    return true;
  };
  FakeEmbedder embedder;
  embedder.on_call = [&](size_t call) {
    if (call == 2) request_pause(state_->index_control);
  };
  options.embed = embedder.fn();
  auto task = shell_.runtime().spawn([&] { return run({a, b, c}, "upload", false, options); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return pause_sleeps > 0; });
  }
  // Held at the gate after b's vectors: b is not written and c has not begun.
  EXPECT_EQ(index_state_word(state_->index_control), "paused");
  EXPECT_EQ(progress_values(progress_of(b)).back(), 90.0);
  EXPECT_TRUE(progress_of(c).empty());
  EXPECT_TRUE(request_resume(state_->index_control));
  {
    std::lock_guard lock(mu);
    resumed = true;
  }
  cv.notify_all();
  Result<ImportResult> r = task.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->indexed, 3);
  EXPECT_EQ(pause_sleeps, 1);
  EXPECT_EQ(index_state_word(state_->index_control), "idle");
}

TEST_F(IndexRunTest, CancelNoticedBeforeTheThirdOfFiveDocuments) {
  std::vector<std::filesystem::path> paths;
  for (const char* name : {"d0.txt", "d1.txt", "d2.txt", "d3.txt", "d4.txt"}) {
    paths.push_back(file(name, std::string("Text of ") + name + "."));
  }
  // d4 was indexed before and is queued again; the others wait as a mount leaves them.
  ASSERT_EQ(run({paths[4]}).indexed, 1);
  exec("UPDATE docs SET status='indexing'");
  for (size_t i = 0; i < 4; ++i) insert_indexing_row(paths[i]);

  // A rate limit makes the run commit, and so write the documents finished so far, before
  // each document: d1 is written, and reports it, in the wait before d2.
  set_setting("index_rate_limit_ms", "1");
  IndexRunOptions options;
  options.sleep = [](std::chrono::milliseconds) { return true; };
  const std::string d1 = doc_id(paths[1]);
  shell_.set_event_hook([&](std::string_view name, const Json& payload) {
    if (name == "index:progress" && payload.at("docId") == d1 &&
        payload.at("status") == "indexed") {
      request_cancel(state_->index_control);
    }
  });
  const ImportResult r = run(paths, "folder", false, options);
  EXPECT_EQ(r.indexed, 2);
  EXPECT_EQ(r.skipped, 3);
  EXPECT_EQ(r.errors,
            std::vector<std::string>{"index_cancelled: Indexing was cancelled; 3 unfinished "
                                     "document(s) were closed and can be re-indexed."});
  EXPECT_TRUE(progress_of(paths[2]).size() == 1 && !progress_of(paths[2])[0].contains("runDone"));
  EXPECT_EQ(row(paths[2]), "failed|0.0|" + std::string(kCancelledDocMessage));
  EXPECT_EQ(row(paths[3]), "failed|0.0|" + std::string(kCancelledDocMessage));
  EXPECT_EQ(row(paths[4]), "indexed|100.0|NULL");
  EXPECT_EQ(index_state_word(state_->index_control), "idle");
}

// A run changes when the log is checkpointed and where temporary files go, for its own
// duration only.
TEST_F(IndexRunTest, ARunLeavesTheConnectionsPragmasAsItFoundThem) {
  const auto pragma = [&](const std::string& name) {
    auto db = state_->db.lock();
    auto stmt = db->prepare("PRAGMA " + name);
    EXPECT_TRUE(stmt.ok() && stmt->step().value_or(false));
    return stmt.ok() ? stmt->int64(0).value_or(-1) : -1;
  };
  const int64_t autocheckpoint = pragma("wal_autocheckpoint");
  const int64_t temp_store = pragma("temp_store");
  ASSERT_NE(temp_store, 2);
  const ImportResult r = run({file("a.txt", "Alpha."), file("b.txt", "Beta.")});
  EXPECT_EQ(r.indexed, 2);
  EXPECT_EQ(pragma("wal_autocheckpoint"), autocheckpoint);
  EXPECT_EQ(pragma("temp_store"), temp_store);
}

TEST_F(IndexRunTest, EveryRunEmptiesTheVectorCache) {
  auto vectors = std::make_shared<retrieval::KbVectors>();
  vectors->chunk_ids = {"c"};
  vectors->matrix = {1.0f};
  vectors->norms = {1.0f};
  vectors->width = 1;
  retrieval::put_cached_vectors(state_->vector_cache, "kb_a", vectors);
  const uint64_t generation = state_->vector_cache.generation();
  ASSERT_EQ(state_->vector_cache.entry_count(), 1u);
  (void)run({});
  EXPECT_EQ(state_->vector_cache.entry_count(), 0u);
  EXPECT_GT(state_->vector_cache.generation(), generation);
}

// Records when each parse starts and ends, around the real extractor.
struct ParseLog {
  std::mutex mu;
  std::vector<std::string> steps;
  std::map<std::string, int> calls;
  std::map<std::string, std::thread::id> threads;
  int in_flight = 0;
  int max_in_flight = 0;
  std::set<std::string> failing;

  IndexRunOptions options() {
    IndexRunOptions o;
    o.parse = [this](const std::filesystem::path& path, bool ocr,
                     const std::filesystem::path& dir) -> Result<std::vector<parsing::PageText>> {
      const std::string name = path.filename().string();
      {
        std::lock_guard lock(mu);
        steps.push_back("start " + name);
        ++calls[name];
        threads[name] = std::this_thread::get_id();
        max_in_flight = std::max(max_in_flight, ++in_flight);
      }
      Result<std::vector<parsing::PageText>> pages =
          failing.contains(name) ? Result<std::vector<parsing::PageText>>(
                                       Error::text("pdf parse failed: damaged file"))
                                 : parsing::parse_document(path, ocr, dir);
      std::lock_guard lock(mu);
      steps.push_back("end " + name);
      --in_flight;
      return pages;
    };
    return o;
  }
  size_t position(const std::string& step) {
    return static_cast<size_t>(std::find(steps.begin(), steps.end(), step) - steps.begin());
  }
};

// Text of a plain-text file too large to be read in turn, so it is parsed ahead.
std::string text_parsed_ahead(std::string_view sentence) {
  std::string text;
  while (text.size() <= kReadInTurnBytes) text.append(sentence).append(" ");
  return text;
}

TEST_F(IndexRunTest, FailedParseAheadKeepsItsErrorAndIsNotParsedAgain) {
  const auto a = file("a.txt", "Alpha.");
  const auto b = file("b.txt", text_parsed_ahead("Beta."));
  const auto c = file("c.txt", "Gamma.");
  ParseLog log;
  log.failing = {"b.txt"};
  const ImportResult r = run({a, b, c}, "upload", false, log.options());
  EXPECT_EQ(r.indexed, 2);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.errors, std::vector<std::string>{"b.txt: pdf parse failed: damaged file"});
  EXPECT_EQ(log.calls, (std::map<std::string, int>{{"a.txt", 1}, {"b.txt", 1}, {"c.txt", 1}}));
}

TEST_F(IndexRunTest, SmallTextFilesAreReadInTurnOnTheRunsThreadLargerOnesAhead) {
  const auto a = file("a.txt", "Alpha.");
  const auto b = file("b.txt", text_parsed_ahead("Beta."));
  const auto c = file("c.md", "Gamma.");
  ParseLog log;
  const ImportResult r = run({a, b, c}, "upload", false, log.options());
  EXPECT_EQ(r.indexed, 3);
  EXPECT_EQ(log.calls, (std::map<std::string, int>{{"a.txt", 1}, {"b.txt", 1}, {"c.md", 1}}));
  EXPECT_EQ(log.threads["a.txt"], std::this_thread::get_id());
  EXPECT_NE(log.threads["b.txt"], std::this_thread::get_id());
  EXPECT_EQ(log.threads["c.md"], std::this_thread::get_id());
}

// A mount hands its run the lengths its look found; the run reads by them which file is read
// in turn, each by its own length also when the tombstone filter dropped one before it.
TEST_F(IndexRunTest, FilesTheCallerLookedAtAreReadInTurnByTheLengthsOfThatLook) {
  const auto deleted = file("deleted.txt", "Deleted.");
  const auto b = file("b.txt", text_parsed_ahead("Beta."));
  const auto c = file("c.txt", "Gamma.");
  TestState::run("INSERT INTO doc_tombstones(kb_id, path, at) VALUES('kb_a', ?1, ?2)",
                 deleted.string(), "2020-01-01T00:00:00.000+00:00");
  ParseLog log;
  const auto length = [](const std::filesystem::path& path) {
    return static_cast<int64_t>(std::filesystem::file_size(path));
  };
  const ImportResult r = run_index_job(
      shell_, *state_, "kb_a",
      LookedAtFiles{.paths = {deleted, b, c}, .sizes = {int64_t{1} << 20, length(b), length(c)}},
      "folder", false, log.options());
  EXPECT_EQ(r.indexed, 2);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(log.calls, (std::map<std::string, int>{{"b.txt", 1}, {"c.txt", 1}}));
  EXPECT_NE(log.threads["b.txt"], std::this_thread::get_id());
  EXPECT_EQ(log.threads["c.txt"], std::this_thread::get_id());
}

TEST_F(IndexRunTest, ImageIsNeverParsedAheadAndWaitsForTheParsesInFlight) {
  // Every text is parsed ahead, so the parse threads' window is all that runs at once; a small
  // file read in turn on the run's own thread would add a third parse beside them.
  const auto a = file("a.txt", text_parsed_ahead("Alpha."));
  const auto img = file("scan.png", "not really a png");
  const auto c = file("c.txt", text_parsed_ahead("Gamma."));
  const auto d = file("d.txt", text_parsed_ahead("Delta."));
  ParseLog log;
  const ImportResult r = run({a, img, c, d}, "upload", false, log.options());
  EXPECT_EQ(r.indexed, 3);
  EXPECT_EQ(r.failed, 1);  // OCR is off
  EXPECT_EQ(log.calls["scan.png"], 1);
  EXPECT_LE(log.max_in_flight, 2);
  EXPECT_LT(log.position("start c.txt"), log.position("start scan.png"));
  EXPECT_LT(log.position("end c.txt"), log.position("start scan.png"));
}

// The parse of the next document is held until the test has seen the first one written:
// a finished document waits for its write no longer than the age bound allows, whatever the run
// waits for next.
TEST_F(IndexRunTest, AFinishedDocumentIsWrittenWhileTheNextParseIsStillRunning) {
  const auto a = file("a.txt", "Alpha text.");
  const auto b = file("b.txt", text_parsed_ahead("Beta."));
  std::mutex mu;
  std::condition_variable cv;
  bool gate_open = false;
  bool a_indexed = false;
  IndexRunOptions options;
  options.parse = [&](const std::filesystem::path& path, bool ocr,
                      const std::filesystem::path& dir) {
    if (path == b) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return gate_open; });
    }
    return parsing::parse_document(path, ocr, dir);
  };
  const std::string a_id = doc_id(a);
  shell_.set_event_hook([&](std::string_view name, const Json& payload) {
    if (name != "index:progress" || payload.at("docId") != a_id ||
        payload.at("status") != "indexed") {
      return;
    }
    {
      std::lock_guard lock(mu);
      a_indexed = true;
    }
    cv.notify_all();
  });
  auto task = shell_.runtime().spawn([&] { return run({a, b}, "upload", false, options); });
  bool seen = false;
  {
    std::unique_lock lock(mu);
    seen = cv.wait_for(lock, 20s, [&] { return a_indexed; });
  }
  EXPECT_TRUE(seen);
  // On disk as well, as another connection finds it, while b's parse is still held.
  std::string on_disk;
  if (seen) {
    auto disk = sqlite::Connection::open(db_path().string());
    ASSERT_TRUE(disk.ok());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (on_disk != "indexed|1" && std::chrono::steady_clock::now() < deadline) {
      auto stmt = disk->prepare(
          "SELECT status || '|' || (SELECT COUNT(*) FROM chunks WHERE doc_id=?1) FROM docs "
          "WHERE id=?1");
      ASSERT_TRUE(stmt.ok() && stmt->bind_all(a_id).ok());
      if (stmt->step().value_or(false)) on_disk = stmt->text(0).value_or("");
    }
  }
  EXPECT_EQ(on_disk, "indexed|1");
  {
    std::lock_guard lock(mu);
    gate_open = true;
  }
  cv.notify_all();
  Result<ImportResult> r = task.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->indexed, 2);
  EXPECT_EQ(row(b), "indexed|100.0|NULL");
}

// The faults of a failing disk and the engine's words for them.
struct DiskCase {
  sqlite::testing::DiskFault fault;
  std::string message;
};
const DiskCase kDiskCases[] = {{sqlite::testing::DiskFault::kIoError, "disk I/O error"},
                               {sqlite::testing::DiskFault::kFull, "database or disk is full"}};

// What another connection finds of a document: status|chunks, "none" without a row.
std::string on_disk(const std::filesystem::path& db, const std::string& doc_id) {
  auto disk = sqlite::Connection::open(db.string());
  if (!disk.ok()) return "no database";
  auto stmt = disk->prepare(
      "SELECT status || '|' || (SELECT COUNT(*) FROM chunks WHERE doc_id=?1) FROM docs "
      "WHERE id=?1");
  if (!stmt.ok() || !stmt->bind_all(doc_id).ok()) return "no statement";
  if (!stmt->step().value_or(false)) return "none";
  return stmt->text(0).value_or("");
}

// When a failing disk meets a command of the page (a read, as kb_list and chunk_stats make
// after every final event) while the run writes:
enum class CommandMoment {
  // a document big enough to be written at once, then the command at the next document's
  // first event, the disk failing every write while it runs;
  kAfterAWriteOfItsOwn,
  // the run's own commit fails, and the command starts at the commit's first write.
  kAtTheCommit,
};

// Whoever runs meanwhile, a document is said to be indexed, and counted, only once its write
// has committed: every final "indexed" has its rows on disk, and every document whose write
// did not commit fails with the engine's words, in the counts, its row and its final event.
TEST_F(IndexRunTest, ADocumentIsIndexedOnlyOnceItsWriteHasCommittedWhoeverRunsMeanwhile) {
  sqlite::testing::FaultyDisk disk;
  make_state(nullptr);  // the database again, now on the failing disk
  int n = 0;
  for (const CommandMoment moment :
       {CommandMoment::kAfterAWriteOfItsOwn, CommandMoment::kAtTheCommit}) {
    for (const DiskCase& c : kDiskCases) {
      const bool own_write = moment == CommandMoment::kAfterAWriteOfItsOwn;
      SCOPED_TRACE(c.message + (own_write ? " after a write of its own" : " at the commit"));
      const std::string tag = std::to_string(n++);
      // Past the 8 MiB of texts and vectors that documents wait in memory for their write.
      const auto a = file("a" + tag + ".txt", own_write ? chunky_text(10000) : "Alpha text.");
      const auto b = file("b" + tag + ".txt", "Beta text.");
      const std::string b_id = doc_id(b);
      int64_t chunks_seen = -1;
      const auto command = [&] {
        std::thread([&] { chunks_seen = scalar("SELECT COUNT(*) FROM chunks"); }).join();
      };
      std::thread waiting_command;
      int b_at_90 = 0;
      shell_.set_event_hook([&](std::string_view name, const Json& payload) {
        if (name != "index:progress") return;
        if (payload.at("status") == "failed") disk.heal();  // room for the failures
        if (payload.at("docId") != b_id || payload.at("status") != "indexing") return;
        const double progress = payload.at("progress").get<double>();
        if (own_write && progress == 5.0) {
          disk.fail_writes(-1, c.fault);
          command();
          disk.heal();
        }
        // The second 90 says b's vectors are complete; both documents are kept, and the next
        // write is the commit of their write.
        if (!own_write && progress == 90.0 && ++b_at_90 == 2) {
          disk.before_next_write([&] {
            disk.fail_writes(-1, c.fault);
            waiting_command = std::thread([&] { command(); });
          });
        }
      });
      IndexRunOptions options;
      options.group_age = std::chrono::hours(1);
      const ImportResult r = run({a, b}, "upload", false, options);
      if (waiting_command.joinable()) waiting_command.join();
      shell_.set_event_hook(nullptr);
      disk.heal();

      int64_t indexed = 0;
      for (const auto& path : {a, b}) {
        SCOPED_TRACE(path.filename().string());
        const Json last = progress_of(path).back();
        const std::string found = on_disk(db_path(), doc_id(path));
        if (last.at("status") == "indexed") {
          ++indexed;
          EXPECT_EQ(found.substr(0, 8), "indexed|");
          EXPECT_NE(found, "indexed|0");
        } else {
          EXPECT_EQ(last.at("status"), "failed");
          EXPECT_EQ(last.at("error"), c.message);
          EXPECT_EQ(found, "failed|0");
          for (const Json& event : progress_of(path)) EXPECT_NE(event.at("status"), "indexed");
        }
      }
      EXPECT_EQ(r.indexed, indexed);
      EXPECT_EQ(r.indexed + r.failed, 2);
      EXPECT_EQ(r.chunks, scalar("SELECT COUNT(*) FROM chunks WHERE doc_id IN (?1, ?2)", doc_id(a),
                                 doc_id(b)));
      if (own_write) {
        EXPECT_EQ(r.indexed, 2);  // the command's reads broke nothing
      } else {
        EXPECT_EQ(r.failed, 2);
        EXPECT_EQ(chunks_seen, scalar("SELECT COUNT(*) FROM chunks"));  // it came after
      }
    }
  }
  exec("INSERT INTO chunks_fts(chunks_fts) VALUES('integrity-check')");
}

// The disk fills up at the third of five folder documents: the first two are written; the
// others fail with the engine's message although not even their failures fit on disk, so
// their rows go on saying 'indexing' while the failures are held for the reads. Once there is
// room again, the next run writes what was held and forgets it.
TEST_F(IndexRunTest, FailuresTheDiskRefusesAreHeldUntilALaterRunWritesThem) {
  sqlite::testing::FaultyDisk disk;
  make_state(nullptr);  // the database again, now on the failing disk
  int n = 0;
  for (const DiskCase& c : kDiskCases) {
    // Only a full disk is counted apart.
    const int64_t disk_full = c.fault == sqlite::testing::DiskFault::kFull ? 3 : 0;
    SCOPED_TRACE(c.message);
    const std::string tag = std::to_string(n++);
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 5; ++i) {
      paths.push_back(file("d" + tag + std::to_string(i) + ".txt", "Text " + std::to_string(i)));
      insert_indexing_row(paths.back());
    }
    const std::string third = doc_id(paths[2]);
    shell_.set_event_hook([&](std::string_view name, const Json& payload) {
      if (name == "index:progress" && payload.at("docId") == third &&
          payload.at("progress") == 5.0) {
        disk.fail_writes(-1, c.fault);
      }
    });
    IndexRunOptions options;
    options.group_age = std::chrono::milliseconds(0);  // each document is written on its own
    const ImportResult r = run(paths, "folder", false, options);
    shell_.set_event_hook(nullptr);
    disk.heal();

    EXPECT_EQ(r.indexed, 2);
    EXPECT_EQ(r.chunks, 2);
    EXPECT_EQ(r.failed, 3);
    EXPECT_EQ(r.disk_full, disk_full);
    std::vector<std::string> errors;
    for (int i = 2; i < 5; ++i) errors.push_back(paths[i].filename().string() + ": " + c.message);
    EXPECT_EQ(r.errors, errors);
    const std::vector<platform::testing::RecordedEvent> events = shell_.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "index:done");
    const Json done = shell_.payloads("index:done").back();
    EXPECT_EQ(done.value("diskFull", int64_t{0}), disk_full);
    EXPECT_EQ(done.at("failed"), 3);

    size_t held = 0;
    {
      auto db = state_->db.lock();
      held = state_->unwritten_outcomes.held_for_indexing_rows(*db).size();
    }
    EXPECT_EQ(held, 3u);
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      const Json last = progress_of(paths[i]).back();
      if (i < 2) {
        EXPECT_EQ(row(paths[i]), "indexed|100.0|NULL");
        EXPECT_EQ(last.at("status"), "indexed");
        continue;
      }
      // What the disk holds: the third one's mark came before the disk filled up.
      EXPECT_EQ(row(paths[i]), i == 2 ? "indexing|5.0|NULL" : "indexing|0.0|NULL");
      const std::optional<store::DocOutcome> outcome =
          state_->unwritten_outcomes.find(doc_id(paths[i]));
      EXPECT_EQ(outcome, (store::DocOutcome{"failed", 0, c.message}));
      EXPECT_EQ(last.at("status"), "failed");
      EXPECT_EQ(last.at("error"), c.message);
    }

    // Room again: the next run, even one without documents, writes them first.
    run({});
    for (int i = 2; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(row(paths[i]), "failed|0.0|" + c.message);
    }
    EXPECT_TRUE(state_->unwritten_outcomes.empty());
  }
}

// The process ends while the run is at its fifth document: the run stops there, writes the
// four documents it had finished and kept for their write, and sends "index:done"; no later
// document is begun.
TEST_F(IndexRunTest, TheEndOfTheProcessStopsTheRunAndWritesWhatItFinished) {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(file("n" + std::to_string(i) + ".txt", "Note " + std::to_string(i) + "."));
  }
  const std::string fifth = doc_id(paths[4]);
  shell_.set_event_hook([&](std::string_view name, const Json& payload) {
    if (name == "index:progress" && payload.at("docId") == fifth && payload.at("progress") == 5.0) {
      shell_.runtime().shutdown();
    }
  });
  IndexRunOptions options;
  options.group_age = std::chrono::hours(1);  // the finished ones are still kept, unwritten
  const ImportResult r = run(paths, "upload", false, options);
  EXPECT_EQ(r.indexed, 4);
  EXPECT_EQ(shell_.payloads("index:done").size(), 1u);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < 4) {
      EXPECT_EQ(row(paths[i]), "indexed|100.0|NULL");
      EXPECT_EQ(progress_of(paths[i]).back().at("status"), "indexed");
    } else if (i == 4) {
      EXPECT_EQ(row(paths[i]), "failed|0.0|" + std::string(kInterruptedMessage));
    } else {
      EXPECT_TRUE(progress_of(paths[i]).empty());
    }
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chunks"), 4);
}

// A .doc whose converter sleeps: a cancel, and then the end of the process, each end the
// converter and the helper it started within a second and leave no row 'indexing'.
TEST_F(IndexRunTest, CancelAndTheEndOfTheProcessEndASleepingConverter) {
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "end of the process" : "cancel");
    const std::string name = quit ? "quit" : "cancel";
    const std::filesystem::path doc = file(name + ".doc", "an old word-processor file");
    const std::filesystem::path dir = doc.parent_path();
    parsing::testing::write_sleeping_converter(dir / (name + "-converter"), dir / (name + ".pid"));
    IndexRunOptions options;
    parsing::ConverterPlatform converter;
    converter.office_suite = {dir / (name + "-converter")};
    converter.cache_dir = dir / (name + "-cache");
    options.parse_env.converter = converter;
    auto running =
        std::async(std::launch::async, [&] { return run({doc}, "upload", false, options); });
    const pid_t group = parsing::testing::wait_for_pid(dir / (name + ".pid"));
    ASSERT_GT(group, 0);
    const auto asked = std::chrono::steady_clock::now();
    if (quit) {
      shell_.runtime().request_stop();
    } else {
      request_cancel(state_->index_control);
    }
    const ImportResult r = running.get();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(r.indexed, 0);
    EXPECT_FALSE(row(doc).starts_with("indexing")) << row(doc);
    EXPECT_TRUE(parsing::testing::group_ends(group));
  }
}

}  // namespace
}  // namespace tess::indexing
