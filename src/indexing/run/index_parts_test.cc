// The parts of an index run on their own, one suite per unit:
//   run_settings     RateLimitSetting, OcrSetting
//   index_waits      RateLimitWait, PauseGate, PauseRequest (a scripted clock)
//   index_progress   ProgressPayload, DonePayload, EmbeddingProgress, and the row update
//                    (IndexRunTest.IndexingProgressWritesOnlyRowsStillIndexing)
//   index_closers    IndexRunTest.FinishStoppedDoc..., IndexRunTest.CloseCancelledDocs...
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/json_writer.h"
#include "indexing/core/index_control.h"
#include "indexing/run/index_closers.h"
#include "indexing/run/index_progress.h"
#include "indexing/run/index_waits.h"
#include "indexing/run/run_settings.h"
#include "indexing/run/testing/index_run_fixture.h"

namespace tess::indexing {
namespace {

using namespace std::chrono_literals;

TEST(RateLimitSetting, ReadsDigitsWithOptionalPlusCappedAt60000) {
  struct Case {
    const char* text;
    uint64_t want;
  };
  // The whole text must be a number: "1.5" gives 0, not 1, and a leading space also gives 0. The
  // last two rows sit on the edge of uint64_t: its largest value still parses and is capped to
  // 60000, while one more overflows and counts as malformed, so 0.
  const Case cases[] = {
      {"0", 0},
      {"250", 250},
      {"+250", 250},
      {"60000", 60000},
      {"70000", 60000},
      {"abc", 0},
      {"-5", 0},
      {"", 0},
      {"+", 0},
      {" 5", 0},
      {"1.5", 0},
      {"18446744073709551615", 60000},
      {"18446744073709551616", 0},
  };
  for (const Case& c : cases) {
    // Names the failing text, since all cases share one assertion.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rate_limit_ms(c.text), c.want);
  }
}

TEST(OcrSetting, OnlyExactTrueSwitchesItOn) {
  EXPECT_TRUE(parse_ocr_enabled("true"));
  // Case, a leading space and the digit 1 all matter: the text is compared as it stands, without
  // trimming or folding.
  for (const char* off : {"TRUE", "1", "True", "", "false", " true"}) {
    SCOPED_TRACE(off);
    EXPECT_FALSE(parse_ocr_enabled(off));
  }
}

// A clock that records every sleep and lets a test act at a given one.
struct ScriptedClock {
  // Requested durations in call order; no real time passes, so tests can compare the exact slices.
  std::vector<std::chrono::milliseconds> slept;
  std::function<void(size_t call)> on_sleep;
  // The returned function points back at this clock, so the clock must outlive it. The sleep is
  // recorded before on_sleep runs, which makes the call number start at 1. Returning true tells
  // the waiting code that the runtime is still up.
  SleepFn fn() {
    return [this](std::chrono::milliseconds ms) {
      slept.push_back(ms);
      if (on_sleep) on_sleep(slept.size());
      return true;
    };
  }
};

TEST(RateLimitWait, PauseCutsTheWaitAfterTheCurrentSlice) {
  IndexControl control;
  // A pause request is refused unless a run is going, so the script below depends on this.
  control.running = true;
  control.rate_limit_ms = 1000;
  ScriptedClock clock;
  // The pause arrives 300 ms in, during the second slice.
  clock.on_sleep = [&](size_t call) {
    if (call == 2) request_pause(control);
  };
  rate_limit_wait(control, clock.fn());
  // A full 1000 ms would take five slices of 200 ms. The second one is finished and the remaining
  // 600 ms are dropped.
  EXPECT_EQ(clock.slept, (std::vector<std::chrono::milliseconds>{200ms, 200ms}));
  EXPECT_TRUE(control.paused.load());
}

TEST(RateLimitWait, SlicesTheWholeDelayAndSkipsZero) {
  IndexControl control;
  ScriptedClock clock;
  // A fresh control has no delay, so the sleep function is not called at all.
  rate_limit_wait(control, clock.fn());
  EXPECT_TRUE(clock.slept.empty());
  control.rate_limit_ms = 450;
  rate_limit_wait(control, clock.fn());
  // 450 ms splits into two full slices and a remainder of 50 ms, so the total is exact and not
  // rounded up to 600 ms.
  EXPECT_EQ(clock.slept, (std::vector<std::chrono::milliseconds>{200ms, 200ms, 50ms}));
}

TEST(RateLimitWait, EndsWhenTheRuntimeStops) {
  IndexControl control;
  control.rate_limit_ms = 60000;
  int calls = 0;
  // False from the sleep function means the runtime is stopping. The first call returns true and
  // the second false, so the wait ends there instead of going through the 300 slices of 60000 ms.
  rate_limit_wait(control, [&](std::chrono::milliseconds) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST(PauseGate, HoldsWhilePausedAndAnswersCancelWithinOnePoll) {
  IndexControl control;
  control.running = true;
  ScriptedClock clock;
  // Without a pause the gate answers at once and does not sleep.
  EXPECT_EQ(wait_while_paused(control, clock.fn()), GateAnswer::kContinue);
  EXPECT_TRUE(clock.slept.empty());

  request_pause(control);
  // The resume arrives during the third poll, and the gate notices it when that sleep returns, so
  // exactly three polls of 100 ms are recorded.
  clock.on_sleep = [&](size_t call) {
    if (call == 3) request_resume(control);
  };
  EXPECT_EQ(wait_while_paused(control, clock.fn()), GateAnswer::kContinue);
  EXPECT_EQ(clock.slept, (std::vector<std::chrono::milliseconds>{100ms, 100ms, 100ms}));

  request_pause(control);
  // Call numbers come from the size of this list, so clearing it also restarts the count for the
  // next script.
  clock.slept.clear();
  clock.on_sleep = [&](size_t) { request_cancel(control); };
  EXPECT_EQ(wait_while_paused(control, clock.fn()), GateAnswer::kCancelled);
  EXPECT_EQ(clock.slept.size(), 1u);
  // A cancel given while not paused is seen at the next gate, without a sleep.
  EXPECT_EQ(wait_while_paused(control, clock.fn()), GateAnswer::kCancelled);
  EXPECT_EQ(clock.slept.size(), 1u);
}

TEST(PauseGate, ShutdownWhilePausedEndsTheRun) {
  IndexControl control;
  control.running = true;
  request_pause(control);
  // A sleep cut off by shutdown gives the same answer as a cancel by the user, so the caller needs
  // only one way out. The pause is still set here; without that exit the gate would go on polling.
  EXPECT_EQ(wait_while_paused(control, [](std::chrono::milliseconds) { return false; }),
            GateAnswer::kCancelled);
}

TEST(PauseRequest, IgnoredWhileNoRunIsGoing) {
  IndexControl control;
  // The control starts with no run going, so the request reports false and leaves no pause behind
  // for a later run.
  EXPECT_FALSE(request_pause(control));
  index_control_reset(control);
  EXPECT_FALSE(control.paused.load());
  EXPECT_EQ(index_state_word(control), "running");
}

TEST(ProgressPayload, KeysInByteOrderAndRunCountsOnlyWithATotal) {
  IndexProgress p{.doc_id = "doc_1",
                  .kb_id = "kb_a",
                  .name = "a.txt",
                  .progress = 5,
                  .status = "indexing",
                  .error = std::nullopt,
                  .run_done = 0,
                  .run_total = 3};
  // The comparison is on the exact text, so key order and number format count too: progress 5 is
  // written as 5.0. runDone appears although it is 0, because the total of 3 is what decides.
  EXPECT_EQ(index_progress_text(p),
            R"({"docId":"doc_1","error":null,"kbId":"kb_a","name":"a.txt","progress":5.0,)"
            R"("runDone":0,"runTotal":3,"status":"indexing"})");
  // With a total of 0 both counts vanish, even though run_done is 7.
  p.run_total = 0;
  p.run_done = 7;
  p.status = "failed";
  p.error = "boom";
  EXPECT_EQ(index_progress_text(p),
            R"({"docId":"doc_1","error":"boom","kbId":"kb_a","name":"a.txt","progress":5.0,)"
            R"("status":"failed"})");
}

TEST(DonePayload, KeepsTheRecordKeyOrder) {
  ImportResult r;
  r.indexed = 2;
  r.skipped = 1;
  r.errors = {"a.txt: failed"};
  // Unlike the progress payload, this one is not sorted: "indexed" comes before "failed". Counts
  // left unset are written as 0 and not omitted.
  EXPECT_EQ(
      json_text(import_result_json(r)),
      R"({"indexed":2,"failed":0,"skipped":1,"chunks":0,"queued":0,"errors":["a.txt: failed"]})");
}

TEST(EmbeddingProgress, MovesFrom60To90AcrossBatches) {
  // The expected values follow 60 + 30 * (first + second * third / fourth) / fifth. With 64 of 130
  // done that is about 74.8, and 128 + 2 of 130 reaches 90. The last case has a total of 0 and
  // must give 60 rather than divide by it.
  EXPECT_DOUBLE_EQ(embedding_progress(0, 64, 0, 1, 130), 60.0);
  EXPECT_DOUBLE_EQ(embedding_progress(0, 64, 1, 1, 130), 60.0 + 30.0 * 64 / 130);
  EXPECT_DOUBLE_EQ(embedding_progress(128, 2, 1, 1, 130), 90.0);
  EXPECT_DOUBLE_EQ(embedding_progress(0, 0, 0, 0, 0), 60.0);
}

using testing::IndexRunTest;

TEST_F(IndexRunTest, IndexingProgressWritesOnlyRowsStillIndexing) {
  const auto a = file("a.txt", "a");
  const auto b = file("b.txt", "b");
  insert_indexing_row(a);
  insert_indexing_row(b);
  // Moves b out of 'indexing' behind the run's back, so a late progress event for it must not
  // bring the row back.
  TestState::run("UPDATE docs SET status='failed' WHERE id=?1", doc_id(b));
  const RunEnv env{shell_, *state_};
  // Only the first pair may write its row. The second finds b already failed, and the last two
  // carry final statuses, whose rows are the closers' business; their 77 must not show up in the
  // table.
  for (const auto& [path, status] : {std::pair{a, "indexing"}, std::pair{b, "indexing"},
                                     std::pair{a, "indexed"}, std::pair{a, "failed"}}) {
    emit_index_progress(env,
                        IndexProgress{.doc_id = doc_id(path),
                                      .kb_id = "kb_a",
                                      .name = "x",
                                      .progress = std::string(status) == "indexing" ? 42.0 : 77.0,
                                      .status = status,
                                      .error = std::nullopt,
                                      .run_done = 0,
                                      .run_total = 0});
  }
  EXPECT_EQ(row(a), "indexing|42.0|NULL");
  EXPECT_EQ(row(b), "failed|0.0|NULL");
  // The row condition does not hold back the events: all four are sent, including the one for b.
  EXPECT_EQ(shell_.payloads("index:progress").size(), 4u);
}

TEST_F(IndexRunTest, FinishStoppedDocWithoutChunksLeavesItPending) {
  const auto a = file("a.txt", "a");
  insert_indexing_row(a);
  // Both columns start at 1 so that the zeros expected below prove the update wrote them.
  TestState::run("UPDATE docs SET searchable=1, index_stopped=1 WHERE id=?1", doc_id(a));
  index_stop_add(state_->index_control, doc_id(a));
  const RunEnv env{shell_, *state_};
  // The index counts from 0: index 1 of 4 is the second document, so the event carries runDone 2.
  finish_stopped_doc(env, "kb_a", doc_id(a), "a.txt", 1, 4);
  EXPECT_EQ(one("SELECT status || '|' || progress || '|' || searchable || '|' || index_stopped "
                "FROM docs"),
            "pending|0.0|0|0");
  EXPECT_FALSE(index_stop_has(state_->index_control, doc_id(a)));
  const std::vector<Json> events = shell_.payloads("index:progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("status"), "pending");
  EXPECT_EQ(events[0].at("progress"), 0.0);
  EXPECT_EQ(events[0].at("runDone"), 2);
  EXPECT_EQ(events[0].at("runTotal"), 4);

  // A row that already left 'indexing' is not touched again and gets no event.
  index_stop_add(state_->index_control, doc_id(a));
  // The row is 'pending' by now, so the update matches nothing. The stop entry added again above
  // must still go, or it would outlast the document's closing.
  finish_stopped_doc(env, "kb_a", doc_id(a), "a.txt", 1, 4);
  EXPECT_EQ(shell_.payloads("index:progress").size(), 1u);
  EXPECT_FALSE(index_stop_has(state_->index_control, doc_id(a)));
}

TEST_F(IndexRunTest, CloseCancelledDocsKeepsEarlierVersionsSearchable) {
  const auto with_chunks = file("old.txt", "Old text.");
  const auto fresh = file("new.txt", "New text.");
  const auto done = file("done.txt", "Done text.");
  // A real run gives both documents chunks. Setting old.txt back to 'indexing' then stands for a
  // rebuild caught midway, while new.txt has a row but no chunks.
  ASSERT_EQ(run({with_chunks, done}).indexed, 2);
  TestState::run("UPDATE docs SET status='indexing' WHERE id=?1", doc_id(with_chunks));
  insert_indexing_row(fresh);

  const RunEnv env{shell_, *state_};
  // The run above sent progress events of its own, so the checks below count from here.
  const size_t before = shell_.payloads("index:progress").size();
  EXPECT_EQ(close_cancelled_docs(env, "kb_a",
                                 std::vector<std::filesystem::path>{with_chunks, fresh, done}),
            2u);
  EXPECT_EQ(row(with_chunks), "indexed|100.0|NULL");
  EXPECT_EQ(one("SELECT searchable FROM docs WHERE id=?1", doc_id(with_chunks)), "1");
  EXPECT_EQ(row(fresh), "failed|0.0|" + std::string(kCancelledDocMessage));
  EXPECT_EQ(row(done), "indexed|100.0|NULL");

  const std::vector<Json> events = shell_.payloads("index:progress");
  ASSERT_EQ(events.size(), before + 2);
  // Events follow the order of the paths, so old.txt comes first. Its text holds neither runDone
  // nor runTotal, because the closer passes a total of 0.
  EXPECT_EQ(to_compact(events[before]),
            R"({"docId":")" + doc_id(with_chunks) +
                R"(","error":null,"kbId":"kb_a","name":"old.txt","progress":100.0,)"
                R"("status":"indexed"})");
  EXPECT_EQ(events[before + 1].at("status"), "failed");
  EXPECT_EQ(events[before + 1].at("error"), kCancelledDocMessage);
  EXPECT_FALSE(events[before + 1].contains("runDone"));
}

}  // namespace
}  // namespace tess::indexing
