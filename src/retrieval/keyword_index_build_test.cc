#include "retrieval/keyword_index_build.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "retrieval/testing/retrieval_fixture.h"
#include "runtime/runtime.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/keyword_index.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::retrieval {
namespace {

class KeywordIndexBuildTest : public testing::RetrievalTest {
 protected:
  void SetUp() override {
    RetrievalTest::SetUp();
    add_kb("kb_a");
    add_kb("kb_b");
    add_doc("doc_a", "kb_a");
    add_doc("doc_b", "kb_b");
  }

  // Chunks written while no keyword index exists, as in a file older than the index; the
  // index and its triggers are created again afterwards, without those rows.
  void add_chunks_predating_index(const std::vector<std::pair<std::string, std::string>>& rows,
                                  const std::string& kb = "kb_a") {
    exec(
        "DROP TRIGGER chunks_fts_ai; DROP TRIGGER chunks_fts_ad; DROP TRIGGER chunks_fts_au;"
        "DROP TABLE chunks_fts;");
    exec("BEGIN");
    int64_t ord = 0;
    for (const auto& [id, text] : rows)
      add_chunk(id, kb == "kb_a" ? "doc_a" : "doc_b", kb, ord++, text);
    exec("COMMIT");
    auto db = state_->db.lock();
    store::ensure_fts_index(*db);
  }

  // n chunks of kb_a with row ids 1..n that the index does not hold.
  void add_old_chunks(int n) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 1; i <= n; ++i)
      rows.push_back({"c" + std::to_string(i), "text " + std::to_string(i)});
    add_chunks_predating_index(rows);
  }

  Result<bool> build() {
    auto db = state_->db.lock();
    return build_keyword_index(*db, "kb_a");
  }

  int64_t indexed_rows() { return scalar("SELECT COUNT(*) FROM chunks_fts_docsize"); }

  // The index holds exactly the chunk rows, each once.
  bool index_matches_chunks() {
    auto db = state_->db.lock();
    return db->exec("INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)").ok();
  }
};

TEST_F(KeywordIndexBuildTest, CopiesWindowByWindowWithCheckpoints) {
  add_old_chunks(1200);
  set_setting("fts_kb:kb_a", "building:-1");
  const char* checkpoints[] = {"building:500:1200", "building:1000:1200", "ready"};
  const int64_t indexed[] = {500, 1000, 1200};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(checkpoints[i]);
    Result<bool> done = build();
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(*done, i == 2);
    EXPECT_EQ(setting("fts_kb:kb_a"), checkpoints[i]);
    EXPECT_EQ(indexed_rows(), indexed[i]);
  }
  EXPECT_TRUE(index_matches_chunks());
  // Ready: nothing more is written.
  EXPECT_TRUE(*build());
  EXPECT_EQ(column("SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH '\"text 1199\"'"),
            (std::vector<std::string>{"1199"}));
}

TEST_F(KeywordIndexBuildTest, ResumesFromACheckpoint) {
  add_old_chunks(1200);
  set_setting("fts_kb:kb_a", "building:1000:1200");
  ASSERT_TRUE(*build());
  EXPECT_EQ(setting("fts_kb:kb_a"), "ready");
  // Only the last window was copied.
  EXPECT_EQ(indexed_rows(), 200);
}

TEST_F(KeywordIndexBuildTest, StatesThatAreNoCheckpointStartOver) {
  add_old_chunks(10);
  for (const char* state : {"", "failed", "building:abc", "building:5", "building:+-1:9",
                            "building:1:99999999999999999999", "building: 1:9"}) {
    SCOPED_TRACE(state);
    set_setting("fts_kb:kb_a", state);
    Result<bool> done = build();
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_TRUE(*done);
    EXPECT_EQ(setting("fts_kb:kb_a"), "ready");
    EXPECT_EQ(indexed_rows(), 10);
    EXPECT_TRUE(index_matches_chunks());  // copied once, however often the build starts over
  }
}

TEST_F(KeywordIndexBuildTest, ACheckpointAtItsEndBecomesReadyWithoutCopying) {
  add_old_chunks(3);
  set_setting("fts_kb:kb_a", "building:1200:1200");
  ASSERT_TRUE(*build());
  EXPECT_EQ(setting("fts_kb:kb_a"), "ready");
  EXPECT_EQ(indexed_rows(), 0);
}

TEST_F(KeywordIndexBuildTest, AKnowledgeBaseWithoutChunksIsReadyAtOnce) {
  ASSERT_TRUE(*build());
  EXPECT_EQ(setting("fts_kb:kb_a"), "ready");
}

TEST_F(KeywordIndexBuildTest, CopiesOnlyTheRowsTheIndexLacks) {
  // Old chunks of both knowledge bases, then new ones that the insert trigger indexes.
  add_chunks_predating_index({{"a_old1", "old one"}, {"a_old2", "old two"}});
  add_chunk("b_old", "doc_b", "kb_b", 0, "other kb");  // indexed by the trigger
  add_chunk("a_new", "doc_a", "kb_a", 5, "new one");
  EXPECT_EQ(indexed_rows(), 2);
  set_setting("fts_kb:kb_a", "building:-1");
  while (true) {
    Result<bool> done = build();
    ASSERT_TRUE(done.ok()) << done.error().message();
    if (*done) break;
  }
  EXPECT_EQ(indexed_rows(), 4);
  EXPECT_TRUE(index_matches_chunks());
}

TEST_F(KeywordIndexBuildTest, AFailedWindowKeepsNothingOfIt) {
  // The second row's text is not valid UTF-8, so reading it fails half-way through the window.
  add_chunks_predating_index({{"good", "fine text"}});
  exec("DROP TRIGGER chunks_fts_ai");
  exec(
      "INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
      "VALUES('bad', 'doc_a', 'kb_a', 1, 9, CAST(X'FF' AS TEXT), 1, 't')");
  set_setting("fts_kb:kb_a", "building:-1");
  Result<bool> done = build();
  EXPECT_FALSE(done.ok());
  EXPECT_EQ(setting("fts_kb:kb_a"), "building:-1");
  EXPECT_EQ(indexed_rows(), 0);
}

// Launchers that keep the bodies, so the test runs the build job itself and joins it.
struct HeldLaunches {
  std::vector<std::function<void()>> bodies;
  BuildLauncher launcher() {
    return [this](std::function<void()> body) {
      bodies.push_back(std::move(body));
      return ok_status();
    };
  }
  // Each body runs once, as the runtime runs a job, and is gone afterwards.
  void run_all() {
    for (auto& body : bodies) {
      std::thread t(std::move(body));
      t.join();
    }
    bodies.clear();
  }
};

TEST_F(KeywordIndexBuildTest, EnsureStartsOneBuildAndTheJobFinishesIt) {
  add_old_chunks(1200);
  HeldLaunches launches;
  ensure_keyword_index_with(*state_, "kb_a", launches.launcher());
  EXPECT_EQ(setting("fts_kb:kb_a"), "building:-1");
  // A second listing sees the build requested and starts nothing.
  ensure_keyword_index_with(*state_, "kb_a", launches.launcher());
  ASSERT_EQ(launches.bodies.size(), 1u);

  launches.run_all();
  EXPECT_EQ(setting("fts_kb:kb_a"), "ready");
  EXPECT_EQ(indexed_rows(), 1200);
  ensure_keyword_index_with(*state_, "kb_a", launches.launcher());
  EXPECT_TRUE(launches.bodies.empty());
}

TEST_F(KeywordIndexBuildTest, EnsureSkipsReadyStatesAndStartsTheOthers) {
  // No build runs in this process, so a building state is one a process left behind.
  struct Case {
    const char* state;
    bool starts;
    const char* after;
  };
  const Case cases[] = {{"ready", false, "ready"},
                        {"building:-1", true, "building:-1"},
                        {"building:500:1200", true, "building:500:1200"},
                        {"building:x", true, "building:x"},
                        {"failed", true, "building:-1"},
                        {"", true, "building:-1"},
                        {"READY", true, "building:-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    set_setting("fts_kb:kb_a", c.state);
    HeldLaunches launches;
    ensure_keyword_index_with(*state_, "kb_a", launches.launcher());
    EXPECT_EQ(launches.bodies.size(), c.starts ? 1u : 0u);
    EXPECT_EQ(setting("fts_kb:kb_a"), c.after);
  }
  // A missing state starts a build too.
  HeldLaunches launches;
  ensure_keyword_index_with(*state_, "kb_b", launches.launcher());
  EXPECT_EQ(launches.bodies.size(), 1u);
}

TEST_F(KeywordIndexBuildTest, AMarkerLeftByAnEndedProcessRestartsTheBuild) {
  // Each case: the windows the first process committed before it was killed.
  for (int windows : {0, 1}) {
    SCOPED_TRACE(windows);
    add_old_chunks(1200);
    HeldLaunches first;
    ensure_keyword_index_with(*state_, "kb_a", first.launcher());
    ASSERT_EQ(first.bodies.size(), 1u);
    for (int i = 0; i < windows; ++i) ASSERT_TRUE(build().ok());
    const std::string left = setting("fts_kb:kb_a");
    EXPECT_EQ(left, windows == 0 ? "building:-1" : "building:500:1200");
    first.bodies.clear();  // the process ends inside its build
    reopen({});

    HeldLaunches next;
    ensure_keyword_index_with(*state_, "kb_a", next.launcher());
    ASSERT_EQ(next.bodies.size(), 1u);
    EXPECT_EQ(setting("fts_kb:kb_a"), left);  // the checkpoint is kept and resumed from
    // While that build runs, a second listing starts none.
    ensure_keyword_index_with(*state_, "kb_a", next.launcher());
    ASSERT_EQ(next.bodies.size(), 1u);
    next.run_all();
    EXPECT_EQ(setting("fts_kb:kb_a"), "ready");
    EXPECT_EQ(indexed_rows(), 1200);
    EXPECT_TRUE(index_matches_chunks());
    exec("DELETE FROM chunks");
    set_setting("fts_kb:kb_a", "");
  }
}

TEST_F(KeywordIndexBuildTest, ABuildThatEndedShortOfReadyIsStartedAgain) {
  // The build's job ends with the state still "building:-1", as it does when it cannot
  // open its connection; the next listing starts it again.
  add_old_chunks(3);
  HeldLaunches launches;
  ensure_keyword_index_with(*state_, "kb_a", launches.launcher());
  ASSERT_EQ(launches.bodies.size(), 1u);
  launches.bodies.clear();
  ensure_keyword_index_with(*state_, "kb_a", launches.launcher());
  ASSERT_EQ(launches.bodies.size(), 1u);
  launches.run_all();
  EXPECT_EQ(setting("fts_kb:kb_a"), "ready");
}

TEST_F(KeywordIndexBuildTest, AJobThatCannotStartLeavesTheStateEmptyOrItsCheckpoint) {
  const BuildLauncher refuse = [](std::function<void()>) -> Status {
    return Error::text("Resource temporarily unavailable");
  };
  ensure_keyword_index_with(*state_, "kb_a", refuse);
  EXPECT_EQ(setting("fts_kb:kb_a"), "");
  set_setting("fts_kb:kb_a", "building:500:1200");
  ensure_keyword_index_with(*state_, "kb_a", refuse);
  EXPECT_EQ(setting("fts_kb:kb_a"), "building:500:1200");
  // Neither attempt holds the build: the next one starts it.
  HeldLaunches launches;
  ensure_keyword_index_with(*state_, "kb_a", launches.launcher());
  EXPECT_EQ(launches.bodies.size(), 1u);
}

TEST_F(KeywordIndexBuildTest, TheJobReportsAFailedBuildAndMarksItFailed) {
  add_old_chunks(3);
  set_setting("fts_kb:kb_a", "building:-1");
  exec(
      "DROP TRIGGER chunks_fts_ai; DROP TRIGGER chunks_fts_ad; DROP TRIGGER chunks_fts_au;"
      "DROP TABLE chunks_fts;");
  ::testing::internal::CaptureStderr();
  keyword_index_job(root(), "kb_a");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("keyword index: build for kb_a failed, keeping LIKE fallback: "),
            std::string::npos)
      << err;
  EXPECT_EQ(setting("fts_kb:kb_a"), "failed");
}

TEST_F(KeywordIndexBuildTest, TheJobReportsAMissingConnection) {
  ::testing::internal::CaptureStderr();
  keyword_index_job(root() / "missing" / "folder", "kb_a");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("keyword index: no connection for the lazy build: "), std::string::npos)
      << err;
}

TEST_F(KeywordIndexBuildTest, TheBlockingPoolBuildsTheIndex) {
  add_old_chunks(700);
  runtime::Runtime runtime;
  ensure_keyword_index(runtime, *state_, "kb_a");
  // Shutting down joins the job that is running.
  runtime.shutdown();
  EXPECT_EQ(setting("fts_kb:kb_a"), "ready");
  EXPECT_EQ(indexed_rows(), 700);
}

TEST_F(KeywordIndexBuildTest, AfterARestartTheBlockingPoolFinishesTheLeftBuild) {
  add_old_chunks(1200);
  set_setting("fts_kb:kb_a", "building:-1");
  ASSERT_TRUE(build().ok());  // one window, then the process is killed
  reopen({});
  runtime::Runtime runtime;
  ensure_keyword_index(runtime, *state_, "kb_a");
  runtime.shutdown();
  EXPECT_EQ(setting("fts_kb:kb_a"), "ready");
  EXPECT_EQ(indexed_rows(), 1200);
  EXPECT_TRUE(index_matches_chunks());
}

TEST_F(KeywordIndexBuildTest, AStoppedRuntimeStartsNoBuildAndLeavesTheStateEmpty) {
  add_old_chunks(3);
  runtime::Runtime runtime;
  runtime.shutdown();
  ensure_keyword_index(runtime, *state_, "kb_a");
  EXPECT_EQ(setting("fts_kb:kb_a"), "");
  EXPECT_EQ(indexed_rows(), 0);
}

TEST_F(KeywordIndexBuildTest, AJobThatThrowsIsReported) {
  runtime::Runtime runtime;
  ::testing::internal::CaptureStderr();
  const Status started =
      blocking_pool_launcher(runtime)([] { throw std::runtime_error("disk vanished"); });
  runtime.shutdown();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_NE(err.find("keyword index: build failed: disk vanished"), std::string::npos) << err;
}

}  // namespace
}  // namespace tess::retrieval
