/*
 * Checks the path from a question to its feedback history: splitting text into tokens, picking the
 * question out of a request record, and counting similar rated answers. The first two run on plain
 * strings. The fixture tests write trace and feedback rows into the database of `state_` and then
 * look them up through load_feedback_history. The last test checks the row query by itself, on a
 * connection it locks.
 */
#include "conversations/feedback_history.h"

#include <gtest/gtest.h>

#include <string>

#include "conversations/testing/conversation_fixture.h"
#include "retrieval/evidence_selection.h"
#include "store/app_state.h"

namespace tess::conversations {
namespace {

class FeedbackHistoryTest : public testing::ConversationTest {
 protected:
  // A rated answer: its trace row (unless `trace` is false) and its feedback row.
  void rate(const std::string& trace_id, const std::string& question, const std::string& rating,
            const std::string& request_json = "{}", bool trace = true) {
    // Without the trace, the left join still returns the feedback row, but with empty texts where
    // the question would be.
    if (trace) {
      run("INSERT INTO traces(trace_id, at, prompt_summary, request_json) VALUES(?1, 't', ?2, ?3)",
          trace_id, question, request_json);
    }
    run("INSERT INTO answer_feedback(trace_id, rating, at, updated_at) VALUES(?1, ?2, 't', 't')",
        trace_id, rating);
  }
  std::optional<FeedbackHistory> history(std::string_view question) {
    return load_feedback_history(*state_, question);
  }
};

TEST(QueryTokenSet, WordsAndCjkPairs) {
  struct Case {
    const char* text;
    TokenSet want;
  };
  const Case cases[] = {
      {"How to reset password?", {"how", "to", "reset", "password"}},
      {"重置密码", {"重置", "置密", "密码"}},
      {"wifi设置", {"wifi", "设置"}},
      {"a b ? ! c", {}},
      {"字", {"字"}},
      {"Ünïcode WORDS 42", {"ünïcode", "words", "42"}},
      {"カタカナ", {"カタ", "タカ", "カナ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(query_token_set(c.text), c.want);
  }
  // Of the three tokens of `b`, reset and password are also in `a` and steps is not: 2 shared, 1
  // different.
  const TokenSet a = query_token_set("how to reset password");
  const TokenSet b = query_token_set("reset password steps");
  EXPECT_EQ(retrieval::intersection_count(b, a), 2u);
  EXPECT_EQ(difference_count(b, a), 1u);
}

TEST(FeedbackQueryText, PrefersANonBlankRetrievalQuery) {
  struct Case {
    const char* request;
    const char* want;
  };
  const Case cases[] = {
      {R"({"retrievalQuery":" reset it ","prompt":"P"})", " reset it "},
      {R"({"retrievalQuery":"  ","prompt":"P"})", "P"},
      {R"({"retrievalQuery":7,"prompt":"P"})", "P"},
      {R"({"prompt":1})", ""},
      {"not json", ""},
      {R"(["retrievalQuery"])", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(feedback_query_text(c.request), c.want);
  }
}

TEST_F(FeedbackHistoryTest, NeedsThreeSimilarRatedAnswers) {
  rate("t1", "how do I reset my password", "up");
  rate("t2", "reset password steps", "down");
  // Two similar answers are one below kMinFeedbackRows, so there is no history until t3 is stored.
  EXPECT_EQ(history("how to reset password"), std::nullopt);
  // Outer spaces and capitals in a rating must not matter: this row is the second helpful one.
  rate("t3", "password reset how to", " UP ");
  const std::optional<FeedbackHistory> h = history("how to reset password");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->total, 3u);
  EXPECT_EQ(h->helpful, 2u);
}

TEST_F(FeedbackHistoryTest, CountsOnlyKnownRatingsOfSimilarQuestions) {
  rate("t1", "reset password steps", "Up");
  rate("t2", "reset password steps", "helpful");
  rate("t3", "reset password steps", "not_helpful");
  rate("t4", "reset password steps", "thumbs_up");        // unknown rating: not counted
  rate("t5", "reset password steps", "");                 // empty rating: not counted
  rate("t6", "completely different topic here", "up");    // not similar
  rate("t7", "reset password steps", "up", "{}", false);  // its trace is gone
  // The summary is empty, so the question can come only from the request record, here from the
  // prompt because retrievalQuery is blank.
  rate("t8", "", "1", R"({"retrievalQuery":"","prompt":"reset password steps"})");
  rate("t9", "", "0", R"({"retrievalQuery":"reset password steps"})");
  const std::optional<FeedbackHistory> h = history("how to reset password");
  ASSERT_TRUE(h);
  // Counted are t1, t2, t3, t8 and t9. Of these t1, t2 and t8 are helpful; "not_helpful" and "0"
  // add to the total alone.
  EXPECT_EQ(h->total, 5u);
  EXPECT_EQ(h->helpful, 3u);
}

TEST_F(FeedbackHistoryTest, NoHistoryWithoutTheTableOrItsColumnsOrTokens) {
  for (int i = 0; i < 3; ++i) rate("t" + std::to_string(i), "reset password steps", "up");
  EXPECT_TRUE(history("reset password steps"));
  // Single letters and punctuation give no token, so there is nothing to compare the stored
  // questions with.
  EXPECT_EQ(history("? ! a b"), std::nullopt);
  // The rename must precede the drop, since it needs the table; it leaves the table in place
  // without a column the lookup requires.
  exec("ALTER TABLE answer_feedback RENAME COLUMN rating TO score");
  EXPECT_EQ(history("reset password steps"), std::nullopt);
  exec("DROP TABLE answer_feedback");
  EXPECT_EQ(history("reset password steps"), std::nullopt);
}

TEST_F(FeedbackHistoryTest, RowQueryIsTheFixedStatement) {
  // Declared before the statement, the lock is released after the statement is destroyed.
  auto db = state_->db.lock();
  Result<sqlite::Statement> stmt = select_feedback_rows(*db);
  ASSERT_TRUE(stmt.ok());
  EXPECT_EQ(stmt->sql(),
            "SELECT f.rating, COALESCE(t.prompt_summary,''), COALESCE(t.request_json,'')\n"
            "             FROM answer_feedback f LEFT JOIN traces t ON t.trace_id = f.trace_id");
}

}  // namespace
}  // namespace tess::conversations
