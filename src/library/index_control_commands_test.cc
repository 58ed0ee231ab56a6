/*
 * Checks the index control commands without starting an index run; a test that needs one just sets
 * the running flag. The tests cover requests made while idle, the order of pause, cancel and
 * resume within a run, the document count with its JSON form, and the rate limit in the settings
 * table and in memory.
 */
#include "library/index_control_commands.h"

#include <gtest/gtest.h>

#include "library/testing/run_fixture.h"

namespace tess::library {
namespace {

class IndexControlTest : public testing::RunFixture {
 protected:
  // Puts the state word first and then one word for each set flag, so a running index reads
  // "running running" and a mismatch between word and flags shows.
  std::string flags(const Result<IndexStatus>& s) {
    if (!s.ok()) return "error: " + s.error().message();
    return s->state + (s->running ? " running" : "") + (s->paused ? " paused" : "") +
           (s->cancelling ? " cancelling" : "");
  }
  void run_active() { state_->index_control.running = true; }
};

TEST_F(IndexControlTest, CommandsChangeNothingWhileNoRunIsActive) {
  // The flag words are added whatever the state, so a bare "idle" proves that the request left
  // paused and cancelled unset.
  EXPECT_EQ(flags(index_pause(*state_)), "idle");
  EXPECT_EQ(flags(index_cancel(*state_)), "idle");
  EXPECT_EQ(flags(index_resume(*state_)), "idle");
  EXPECT_FALSE(state_->index_control.paused.load());
  EXPECT_FALSE(state_->index_control.cancelled.load());
}

TEST_F(IndexControlTest, FlagsFollowTheCommandsOfOneRun) {
  run_active();
  EXPECT_EQ(flags(index_status(*state_)), "running running");
  EXPECT_EQ(flags(index_pause(*state_)), "paused running paused");
  EXPECT_EQ(flags(index_cancel(*state_)), "cancelling running cancelling");  // paused cleared
  // A pause after the cancel shows in the flag, the state stays cancelling.
  EXPECT_EQ(flags(index_pause(*state_)), "cancelling running paused cancelling");
  // A cancel cannot be taken back.
  EXPECT_EQ(flags(index_resume(*state_)), "cancelling running cancelling");
}

TEST_F(IndexControlTest, StatusCountsIndexingDocumentsOfEveryKnowledgeBase) {
  // Two knowledge bases hold one 'indexing' row each, and the 'failed' row must not count, which
  // gives 2.
  exec(
      "INSERT INTO docs(id, kb_id, name, path, doc_type, status, updated_at) VALUES "
      "('d1', 'kb_a', 'a', '/a', 'TXT', 'indexing', 't'), "
      "('d2', 'kb_b', 'b', '/b', 'TXT', 'indexing', 't'), "
      "('d3', 'kb_b', 'c', '/c', 'TXT', 'failed', 't')");
  const Result<IndexStatus> s = index_status(*state_);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->indexing_docs, 2);
  std::string json;
  JsonWriter w(json);
  write_record(w, *s);
  EXPECT_EQ(json, R"({"state":"idle","running":false,"paused":false,"cancelling":false,)"
                  R"("rateLimitMs":0,"indexingDocs":2})");
}

TEST_F(IndexControlTest, RateLimitIsClampedAndStoredInBothPlaces) {
  struct Case {
    int64_t given;
    uint64_t want;
  };
  const Case cases[] = {{-5, 0}, {0, 0}, {1, 1}, {250, 250}, {60000, 60000}, {75000, 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const Result<RateLimit> r = index_set_rate_limit(*state_, c.given);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->rate_limit_ms, c.want);
    EXPECT_EQ(one("SELECT value FROM settings WHERE key='index_rate_limit_ms'"),
              std::to_string(c.want));
    EXPECT_EQ(state_->index_control.rate_limit_ms.load(), c.want);
    EXPECT_EQ(index_status(*state_)->rate_limit_ms, c.want);
  }
}

TEST_F(IndexControlTest, AFailedSettingWriteKeepsTheOldRateLimit) {
  // This call must come before the trigger: it creates the settings row, so the next write is an
  // update, which the trigger on UPDATE stops.
  ASSERT_TRUE(index_set_rate_limit(*state_, 300).ok());
  exec(
      "CREATE TRIGGER no_settings BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, "
      "'settings are read-only'); END");
  const Result<RateLimit> r = index_set_rate_limit(*state_, 900);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "settings are read-only");
  EXPECT_EQ(state_->index_control.rate_limit_ms.load(), 300u);
}

}  // namespace
}  // namespace tess::library
