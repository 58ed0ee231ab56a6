/*
 * Exercises the conversation store against the fixture's database and checks the stored rows with
 * direct SQL. Most tests follow the real order of calls: create a session, append a turn, finish
 * it, then read back the message and trace rows. finished() supplies a complete successful turn,
 * and a test changes just the fields it is about. Several expectations compare whole stored texts,
 * so a change of JSON key order, number format or default value shows up here.
 */
#include "conversations/conversation_store.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/json.h"
#include "conversations/testing/conversation_fixture.h"

namespace tess::conversations {
namespace {

using ConversationStore = testing::ConversationTest;

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

// The passages differ by chunk id alone, so the evidence JSON expected below repeats the other
// values. The score 0.75 is exact in binary and prints without rounding digits.
Evidence passage(std::string chunk_id) {
  Evidence e;
  e.chunk_id = std::move(chunk_id);
  e.doc_id = "d1";
  e.kb_id = "kb_1";
  e.doc_name = "guide.md";
  e.page = 2;
  e.snippet = "Hold the button.";
  e.score = 0.75;
  return e;
}

// error_text, degraded_reason, llm_diagnostics and no_evidence keep their defaults, which makes
// this the normal outcome: failed is 0 and the trace error is NULL. The session id is fixed to
// "ses_1", so tests that append a turn first create that session.
FinishedTurn finished(std::string message_id, std::string trace_id) {
  FinishedTurn t;
  t.answer_text = "Hold it for five seconds [1].";
  t.evidence = {passage("c1"), passage("c2")};
  t.trace_id = std::move(trace_id);
  t.latency_ms = 1200;
  t.tokens_in = 300;
  t.tokens_out = 40;
  t.trust_json = R"({"score":0.5})";
  t.message_id = std::move(message_id);
  t.question = "How do I reset it?";
  t.kb_id = "kb_1";
  t.session_id = "ses_1";
  t.finished_at = "2025-03-01T10:00:05.000+00:00";
  t.status = "ok";
  t.result_summary = trace_result_summary(2, "kb_1");
  t.provider = "openai";
  t.endpoint = "https://api.test/v1";
  t.model = "m-1";
  t.temperature = 0.7;
  t.top_p = 1.0;
  t.max_tokens = 1024;
  t.retrieval_query = "reset it";
  t.prompt = "Sources:\n[1] ...";
  t.chunk_ids = {"c1", "c2"};
  return t;
}

// Three turns must give positions 1 to 6 with question and answer alternating. The turn number
// also forms the seconds of the timestamp, so each turn has its own time.
TEST_F(ConversationStore, TurnsNumberMessagesInPairs) {
  ASSERT_TRUE(insert_chat_session(*state_, "ses_1", "Title", "kb_1").ok());
  for (int turn = 1; turn <= 3; ++turn) {
    const std::string n = std::to_string(turn);
    ASSERT_TRUE(append_turn(*state_, "ses_1", "mu" + n, "question " + n,
                            "2025-03-01T10:00:0" + n + ".000+00:00", "ma" + n)
                    .ok());
  }
  EXPECT_EQ(column("SELECT id || ':' || ord || ':' || role || ':' || content FROM messages "
                   "ORDER BY ord"),
            (std::vector<std::string>{
                "mu1:1:user:question 1", "ma1:2:assistant:", "mu2:3:user:question 2",
                "ma2:4:assistant:", "mu3:5:user:question 3", "ma3:6:assistant:"}));
  // The session was created with the current time, so this value proves that appending moved
  // updated_at to the time of the third turn.
  EXPECT_EQ(text("SELECT updated_at FROM sessions"), "2025-03-01T10:00:03.000+00:00");
  // DISTINCT folds the six rows into one result, which proves that questions and placeholders
  // start with the same defaults: an empty evidence list, no trace id, not failed, and empty
  // reason and trust texts.
  EXPECT_EQ(column("SELECT DISTINCT evidence_json || '|' || (trace_id IS NULL) || '|' || failed "
                   "|| '|' || degraded_reason || '|' || trust_json FROM messages"),
            std::vector<std::string>{"[]|1|0||"});
  EXPECT_EQ(last_user_question(*state_, "ses_1"), "question 3");
}

TEST_F(ConversationStore, SessionRowsAndTitles) {
  ASSERT_TRUE(insert_chat_session(*state_, "ses_1", "Title", "kb_1").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sessions WHERE created_at=updated_at AND archived=0 "
                   "AND kb_id='kb_1' AND title='Title'"),
            1);
  struct Case {
    std::string question;
    std::string want;
  };
  // The limit counts characters, not bytes: the third title keeps 24 characters of three UTF-8
  // bytes each, 72 bytes in all. The last case shows that leading spaces survive.
  const Case cases[] = {
      {std::string(30, 'q'), std::string(24, 'q')},
      {"ten chars!", "ten chars!"},
      {repeat("问", 30), repeat("问", 24)},
      {"  padded", "  padded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    EXPECT_EQ(session_title_for(c.question), c.want);
  }
  // The pattern fixes the version digit 4 and the variant digit 8, 9, a or b of a random UUID; the
  // message id below is checked for its alphabet and length alone.
  EXPECT_TRUE(std::regex_match(new_session_id(),
                               std::regex("ses_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]"
                                          "{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(new_message_id(), std::regex("m_[0-9a-f-]{36}")));
}

// An existing session without messages and a session that does not exist both give no value, so a
// caller cannot tell them apart by this result.
TEST_F(ConversationStore, LastUserQuestionIsNoneWithoutOne) {
  ASSERT_TRUE(insert_chat_session(*state_, "ses_1", "Title", "kb_1").ok());
  EXPECT_EQ(last_user_question(*state_, "ses_1"), std::nullopt);
  EXPECT_EQ(last_user_question(*state_, "ses_missing"), std::nullopt);
}

// Reading the next position still works for an unknown session and gives 1, so the error comes
// from the foreign key when the question is inserted. The early return then skips the placeholder,
// hence the count of 0.
TEST_F(ConversationStore, AppendTurnToUnknownSessionWritesNothing) {
  const Status status = append_turn(*state_, "ses_missing", "mu", "q", "t", "ma");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(ConversationStore, TraceIdsHaveTheirShape) {
  const std::regex shape("tr_[0-9a-f]{8}-[0-9a-f]{3}");
  // The ids are random, so several are drawn to check the shape on more than one value; the length
  // is 3 for the prefix plus 12.
  for (int i = 0; i < 20; ++i) {
    const std::string id = new_trace_id();
    SCOPED_TRACE(id);
    EXPECT_EQ(id.size(), 15u);
    EXPECT_TRUE(std::regex_match(id, shape));
  }
}

TEST_F(ConversationStore, FinishTurnStoresTheAnswerAndItsTrace) {
  ASSERT_TRUE(insert_chat_session(*state_, "ses_1", "Title", "kb_1").ok());
  ASSERT_TRUE(append_turn(*state_, "ses_1", "mu", "q", "2025-03-01T10:00:00.000+00:00", "ma").ok());
  FinishedTurn turn = finished("ma", "tr_00000001-abc");
  // Both texts exceed their trace limits, 5000 against 4000 and 250 against 200, so that the full
  // message text and the shortened trace texts can be told apart. The answer is multi-byte, which
  // would expose a cut by bytes.
  turn.answer_text = repeat("答", 5000);
  turn.question = repeat("q", 250);
  ASSERT_TRUE(finish_turn(*state_, turn).ok());

  EXPECT_EQ(text("SELECT content FROM messages WHERE id='ma'"), turn.answer_text);
  // The message keeps the time of append_turn, 10:00:00, while the trace below carries the finish
  // time, 10:00:05.
  EXPECT_EQ(text("SELECT trace_id || '|' || latency_ms || '|' || tokens_in || '|' || tokens_out "
                 "|| '|' || failed || '|' || degraded_reason || '|' || llm_diagnostics || '|' "
                 "|| trust_json || '|' || at FROM messages WHERE id='ma'"),
            R"(tr_00000001-abc|1200|300|40|0|||{"score":0.5}|2025-03-01T10:00:00.000+00:00)");
  EXPECT_EQ(text("SELECT evidence_json FROM messages WHERE id='ma'"),
            R"([{"chunkId":"c1","docId":"d1","kbId":"kb_1","docName":"guide.md","page":2,)"
            R"("snippet":"Hold the button.","score":0.75},{"chunkId":"c2","docId":"d1",)"
            R"("kbId":"kb_1","docName":"guide.md","page":2,"snippet":"Hold the button.",)"
            R"("score":0.75}])");
  EXPECT_EQ(text("SELECT at || '|' || session_id || '|' || kb_id || '|' || model || '|' || "
                 "tokens_in || '|' || tokens_out || '|' || latency_ms || '|' || status || '|' || "
                 "chunk_ids || '|' || result_summary || '|' || (error IS NULL) || '|' || uploaded "
                 "FROM traces"),
            "2025-03-01T10:00:05.000+00:00|ses_1|kb_1|m-1|300|40|1200|ok|[\"c1\",\"c2\"]|"
            "2 evidence chunks cited from kb_1.|1|0");
  EXPECT_EQ(text("SELECT prompt_summary FROM traces"), repeat("q", 200));
  EXPECT_EQ(text("SELECT response_json FROM traces"),
            R"({"text":")" + repeat("答", 4000) + R"("})");
  // In these raw strings \n is a backslash and a letter, the escaped form that the JSON text
  // holds. A whole number such as 1.0 keeps its decimal part.
  EXPECT_EQ(text("SELECT request_json FROM traces"),
            R"({"chunkIds":["c1","c2"],"endpoint":"https://api.test/v1","maxTokens":1024,)"
            R"("model":"m-1","prompt":"Sources:\n[1] ...","provider":"openai",)"
            R"("retrievalQuery":"reset it","temperature":0.7,"topP":1.0})");
}

// Runs the four outcomes through one session, each with its own message and trace ids, and checks
// which cause reaches the trace and whether the message counts as failed.
TEST_F(ConversationStore, TraceErrorAndStatusFollowTheOutcome) {
  struct Case {
    const char* name;
    std::optional<std::string> error_text;
    std::optional<std::string> degraded_reason;
    bool no_evidence;
    const char* want_error;  // "NULL" when none
    int64_t want_failed;
  };
  // The first case sets both error and reason, so it proves that the error text wins in the trace
  // while the message still stores the reason. The other cases leave the error unset and expect
  // failed = 0.
  const Case cases[] = {
      {"provider failure", "provider_5xx: upstream 502", "provider_5xx", false,
       "provider_5xx: upstream 502", 1},
      {"degraded", std::nullopt, "offline", false, "offline", 0},
      {"no evidence", std::nullopt, std::nullopt, true, "no_evidence", 0},
      {"normal", std::nullopt, std::nullopt, false, "NULL", 0},
  };
  ASSERT_TRUE(insert_chat_session(*state_, "ses_1", "Title", "kb_1").ok());
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(++i);
    ASSERT_TRUE(append_turn(*state_, "ses_1", "mu" + n, "q", "t", "ma" + n).ok());
    FinishedTurn turn = finished("ma" + n, "tr_" + n);
    turn.error_text = c.error_text;
    turn.degraded_reason = c.degraded_reason;
    turn.no_evidence = c.no_evidence;
    // A turn without evidence has no chunks and no answer, and its summary is built with a count
    // of 0 to get the fixed sentence.
    if (c.no_evidence) {
      turn.evidence.clear();
      turn.chunk_ids.clear();
      turn.answer_text.clear();
      turn.result_summary = trace_result_summary(0, "kb_1");
    }
    ASSERT_TRUE(finish_turn(*state_, turn).ok());
    EXPECT_EQ(text("SELECT COALESCE(error, 'NULL') FROM traces WHERE trace_id='tr_" + n + "'"),
              c.want_error);
    EXPECT_EQ(scalar("SELECT failed FROM messages WHERE id='ma" + n + "'"), c.want_failed);
    EXPECT_EQ(text("SELECT degraded_reason FROM messages WHERE id='ma" + n + "'"),
              c.degraded_reason.value_or(""));
    if (c.no_evidence) {
      EXPECT_EQ(text("SELECT chunk_ids || '|' || result_summary FROM traces WHERE trace_id='tr_" +
                     n + "'"),
                "[]|No local evidence matched; no model call.");
      EXPECT_EQ(text("SELECT evidence_json FROM messages WHERE id='ma" + n + "'"), "[]");
    }
    Result<Json> request =
        parse_json(text("SELECT request_json FROM traces WHERE trace_id='tr_" + n + "'"));
    ASSERT_TRUE(request.ok());
    std::vector<std::string> keys;
    // Comparing the complete list of names makes an added or a missing key fail, including in the
    // turn without evidence, where chunkIds is still present as an empty list.
    for (const auto& [key, value] : request->items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"chunkIds", "endpoint", "maxTokens", "model", "prompt",
                                        "provider", "retrievalQuery", "temperature", "topP"}));
  }
}

// JSON has no form for infinity, so the writer puts null and the record stays parseable. The check
// on the end of the text also shows that the finite neighbour 0.25 is unaffected.
TEST_F(ConversationStore, RequestJsonWritesNonFiniteFloatsAsNull) {
  FinishedTurn turn = finished("ma", "tr_1");
  turn.temperature = std::numeric_limits<double>::infinity();
  turn.top_p = 0.25;
  turn.chunk_ids.clear();
  const std::string json = trace_request_json(turn);
  EXPECT_NE(json.find(R"("chunkIds":[],)"), std::string::npos);
  EXPECT_TRUE(json.ends_with(R"("temperature":null,"topP":0.25})")) << json;
}

// Starts without a session or a message: the update matches nothing and the trace is still
// inserted, so a trace row does not need its session to exist.
TEST_F(ConversationStore, FinishTurnWithoutItsMessageStillWritesTheTrace) {
  ASSERT_TRUE(finish_turn(*state_, finished("m_missing", "tr_1")).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM traces WHERE trace_id='tr_1'"), 1);
  // A second trace row with the same id fails with the engine's message; the answer stays.
  ASSERT_TRUE(insert_chat_session(*state_, "ses_1", "Title", "kb_1").ok());
  ASSERT_TRUE(append_turn(*state_, "ses_1", "mu", "q", "t", "ma").ok());
  // Reusing "tr_1" makes the second statement fail after the first has succeeded. There is no
  // transaction to roll back, so the answer read below is the new one.
  const Status again = finish_turn(*state_, finished("ma", "tr_1"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "UNIQUE constraint failed: traces.trace_id");
  EXPECT_EQ(text("SELECT content FROM messages WHERE id='ma'"), "Hold it for five seconds [1].");
}

}  // namespace
}  // namespace tess::conversations
