/*
 * Runs the session commands against a test database and checks both what they return and what the
 * tables hold afterwards. Rows are seeded in two ways: direct INSERTs, which can also place
 * malformed values in a column, or the turn path of insert_chat_session, append_turn and
 * finish_turn, in that order. Most checks then read the rows back through session_list. Much of
 * the detail concerns the trust record of an answer, which the listing either takes from the row
 * or estimates from its other columns.
 */
#include "conversations/session_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/testing/json_value.h"
#include "conversations/conversation_store.h"
#include "conversations/message_row.h"
#include "conversations/testing/conversation_fixture.h"
#include "conversations/trust_score.h"
#include "records/record_json.h"
#include "store/app_state.h"
#include "store/db/row_readers.h"

namespace tess::conversations {
namespace {

using ::tess::testing::json_value;

// Adds seeding by plain SQL to the shared fixture, so a test chooses ids, times and raw column
// values itself.
class SessionCommands : public testing::ConversationTest {
 protected:
  // The one time given fills both created_at and updated_at, and the title follows from the id:
  // "ses_1" gets "title ses_1". Columns not named here keep their schema defaults.
  void add_session(const std::string& id, const std::string& created_at) {
    run("INSERT INTO sessions(id, title, kb_id, created_at, updated_at) "
        "VALUES(?1, 'title ' || ?1, 'kb_1', ?2, ?2)",
        id, created_at);
  }
  // Columns after `ord` are given as SQL literals.
  void add_message(const std::string& id, const std::string& session, const std::string& role,
                   const std::string& content, int ord, const std::string& more_columns = "",
                   const std::string& more_values = "") {
    // Both extra strings are spliced into the statement and must start with a comma; a single
    // quote inside a quoted value would end the literal early. The time is built from 9 - ord, so
    // ord 1 gives second 08 and ord 5 gives 04. Keep ord within 0 to 9, or the seconds are no
    // longer two digits.
    run("INSERT INTO messages(id, session_id, role, content, at, ord" + more_columns +
            ") VALUES(?1, ?2, ?3, ?4, ?5, ?6" + more_values + ")",
        id, session, role, content, "2025-01-01T00:00:0" + std::to_string(9 - ord) + ".000+00:00",
        ord);
  }
  // ADD_FAILURE records the failure but does not stop the test, so the caller gets an empty
  // Session. Callers therefore assert the message count before they index into messages.
  Session only_session() {
    Result<std::vector<Session>> sessions = session_list(*state_);
    EXPECT_TRUE(sessions.ok()) << sessions.error().message();
    if (!sessions.ok() || sessions->size() != 1) {
      ADD_FAILURE() << "expected one session";
      return {};
    }
    return sessions->front();
  }
};

// Holds all seven keys of an evidence record and no single quote, so it can stand inside an SQL
// literal. The round-trip test also compares it as text, so key order, spacing and number format
// matter here.
const std::string kEvidence =
    R"([{"chunkId":"c1","docId":"d1","kbId":"kb_1","docName":"a.md","page":1,)"
    R"("snippet":"The warranty lasts two years.","score":0.82}])";

// Creation and update treat the same title differently: create turns "  Refunds \t" into "Refunds"
// and replaces a blank title with a default, while update stores the text untouched.
TEST_F(SessionCommands, CreateTrimsTheTitleAndUpdateKeepsItAsGiven) {
  struct Case {
    const char* title;
    const char* want;
  };
  const Case cases[] = {{"   ", "New conversation"},
                        {"", "New conversation"},
                        {"  Refunds \t", "Refunds"},
                        {"退款政策", "退款政策"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Result<Session> s = session_create(*state_, "kb_9", c.title);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(s->title, c.want);
    EXPECT_EQ(s->kb_id, "kb_9");
    EXPECT_FALSE(s->archived);
    EXPECT_TRUE(s->messages.empty());
    EXPECT_TRUE(s->id.starts_with("ses_"));
    EXPECT_EQ(text("SELECT title FROM sessions WHERE id=?1", s->id), c.want);
    // A new session has equal creation and update times, both matching the returned record.
    EXPECT_EQ(text("SELECT updated_at FROM sessions WHERE id=?1", s->id), s->created_at);
    EXPECT_EQ(text("SELECT created_at FROM sessions WHERE id=?1", s->id), s->created_at);
  }
  Result<Session> s = session_create(*state_, "kb_9", "x");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(session_update(*state_, s->id, "  Refunds \t", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(text("SELECT title FROM sessions WHERE id=?1", s->id), "  Refunds \t");
}

TEST_F(SessionCommands, UpdateChangesOnlyTheGivenFields) {
  add_session("ses_1", "2025-01-01T00:00:00.000+00:00");
  // Joins four columns into one string, so a single comparison also catches a change in a column
  // the update was not given. A NULL in one of them would make the whole result NULL.
  const std::string row =
      "SELECT title || '|' || kb_id || '|' || archived || '|' || updated_at "
      "FROM sessions WHERE id='ses_1'";
  const std::string before = text(row);
  // With no field given, the update still succeeds and the row stays the same.
  ASSERT_TRUE(session_update(*state_, "ses_1", std::nullopt, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(text(row), before);
  ASSERT_TRUE(session_update(*state_, "ses_1", std::nullopt, std::nullopt, true).ok());
  // Archiving changes the third part from 0 to 1 and leaves updated_at at its seeded value.
  EXPECT_EQ(text(row), "title ses_1|kb_1|1|2025-01-01T00:00:00.000+00:00");
  ASSERT_TRUE(session_update(*state_, "ses_1", "New", "kb_2", false).ok());
  EXPECT_EQ(text(row), "New|kb_2|0|2025-01-01T00:00:00.000+00:00");
  // An unknown id is no error for update or delete; the commands do not report whether a row
  // matched.
  EXPECT_TRUE(session_update(*state_, "ses_missing", "x", "y", true).ok());
  EXPECT_TRUE(session_delete(*state_, "ses_missing").ok());
}

// The turn goes through the normal write path so that a trace exists before the delete. Its
// message_id must be the last id given to append_turn, that of the assistant message.
TEST_F(SessionCommands, DeleteRemovesMessagesButKeepsTraces) {
  ASSERT_TRUE(insert_chat_session(*state_, "ses_1", "t", "kb_1").ok());
  ASSERT_TRUE(append_turn(*state_, "ses_1", "mu", "q", "t", "ma").ok());
  FinishedTurn turn;
  turn.message_id = "ma";
  turn.trace_id = "tr_1";
  turn.session_id = "ses_1";
  turn.answer_text = "a";
  ASSERT_TRUE(finish_turn(*state_, turn).ok());
  ASSERT_TRUE(session_delete(*state_, "ses_1").ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 0);
  // The trace outlives its session and is still found by the session's id.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM traces WHERE session_id='ses_1'"), 1);
  Result<std::vector<Session>> sessions = session_list(*state_);
  ASSERT_TRUE(sessions.ok());
  EXPECT_TRUE(sessions->empty());
}

// Both expected orders differ from the insertion order: the older session is added first, and m3
// goes in before m2. Sorting messages by time would give m3, m2, m1, so only ord yields the
// sequence checked below.
TEST_F(SessionCommands, ListsNewestFirstWithMessagesInTurnOrder) {
  add_session("ses_old", "2025-01-01T00:00:00.000+00:00");
  add_session("ses_new", "2025-02-01T00:00:00.000+00:00");
  // The `at` values run backwards; the order is that of ord.
  add_message("m1", "ses_new", "user", "first", 1);
  add_message("m3", "ses_new", "user", "third", 3);
  add_message("m2", "ses_new", "assistant", "second", 2);
  Result<std::vector<Session>> sessions = session_list(*state_);
  ASSERT_TRUE(sessions.ok());
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ((*sessions)[0].id, "ses_new");
  EXPECT_EQ((*sessions)[1].id, "ses_old");
  ASSERT_EQ((*sessions)[0].messages.size(), 3u);
  EXPECT_EQ((*sessions)[0].messages[0].id, "m1");
  EXPECT_EQ((*sessions)[0].messages[1].id, "m2");
  EXPECT_EQ((*sessions)[0].messages[2].id, "m3");
  EXPECT_TRUE((*sessions)[1].messages.empty());
}

// Without a stored record, the listing scores the answer from the row's content, evidence and
// latency, and marks the result as estimated.
TEST_F(SessionCommands, EstimatesMissingTrustFromTheStoredRow) {
  add_session("ses_1", "2025-01-01T00:00:00.000+00:00");
  add_message("mu", "ses_1", "user", "How long is the warranty?", 1);
  add_message("ma", "ses_1", "assistant", "The warranty lasts two years [1].", 2,
              ", evidence_json, latency_ms", ", '" + kEvidence + "', 1500");
  const Session first = only_session();
  ASSERT_EQ(first.messages.size(), 2u);
  EXPECT_FALSE(first.messages[0].trust);  // user messages are never scored
  const ChatMessage& answer = first.messages[1];
  ASSERT_TRUE(answer.trust);
  EXPECT_TRUE(answer.trust->estimated);
  EXPECT_EQ(answer.trust->model, "");
  EXPECT_EQ(answer.trust->latency_ms, 1500);
  EXPECT_EQ(answer.trust->version, 4u);
  // Signals are read by position: 0 citations, 1 retrieval, 2 overlap, 3 generation, 4 feedback
  // history. Reordering them would break these checks.
  EXPECT_EQ(answer.trust->signals[4].facts, R"({"available":false,"helpful":0,"total":0})");
  EXPECT_EQ(json_value(answer.trust->signals[1].facts)["mode"], "stored");
  EXPECT_EQ(json_value(answer.trust->signals[3].facts)["reason"], "");  // the stored empty text
  // Nothing is written back; the next listing computes the same record.
  EXPECT_EQ(text("SELECT trust_json FROM messages WHERE id='ma'"), "");
  // Lists a second time and compares the full JSON, so an estimate must not depend on the moment
  // it is made.
  EXPECT_EQ(session_to_json(only_session()), session_to_json(first));

  // Rebuilds by hand the input that the listing should derive from the row: the snippet and score
  // of the evidence, the latency and the estimated flag. Equal JSON shows that nothing else enters
  // the score.
  TrustInput in;
  in.answer = "The warranty lasts two years [1].";
  in.passages = {{"The warranty lasts two years.", 0.82}};
  // Set but empty, which is not the same as absent: the estimate receives the stored text even
  // when it is empty.
  in.degraded_reason = "";
  in.latency_ms = 1500;
  in.estimated = true;
  EXPECT_EQ(trust_to_json(*answer.trust), trust_to_json(score_trust(in)));
}

TEST_F(SessionCommands, StoredRecordsAreKeptUnlessARefusalWasNotFlagged) {
  TrustInput in;
  in.answer = "whatever";
  in.passages = {{"p", 0.9}};
  // Serves as a marker. Estimates carry an empty model, so this name in the result proves that the
  // stored record was used.
  in.model = "stored-model";
  TrustSnapshot weak = score_trust(in);
  // The bands are set by hand, so the cases do not depend on what score_trust gives for this
  // input.
  weak.band = "weak";
  TrustSnapshot insufficient = weak;
  insufficient.band = "insufficient";
  struct Case {
    const char* name;
    std::string content;
    std::string trust_json;
    bool want_estimate;
  };
  // A readable record is replaced in just one case: the answer reads as a refusal but its band is
  // not "insufficient". Blank, unparsable or incomplete records are replaced as well.
  const Case cases[] = {
      {"weak answer", "Two years [1].", trust_to_json(weak), false},
      {"weak refusal", "I cannot answer that [1].", trust_to_json(weak), true},
      {"insufficient refusal", "I cannot answer that [1].", trust_to_json(insufficient), false},
      {"blank record", "Two years [1].", "   ", true},
      {"unreadable record", "Two years [1].", "{not json", true},
      {"record without weight", "Two years [1].",
       [&] {
         OrderedJson j = OrderedJson::parse(trust_to_json(weak));
         // One missing key in one signal is enough to have the whole record estimated anew.
         j["signals"][0].erase("weight");
         return j.dump();
       }(),
       true},
  };
  add_session("ses_1", "2025-01-01T00:00:00.000+00:00");
  int ord = 0;
  for (const Case& c : cases) {
    // Raised before use, so the messages are m1 to m6 and come back in the order of the cases;
    // this lets the loop below pair them by index.
    ++ord;
    add_message("m" + std::to_string(ord), "ses_1", "assistant", c.content, ord,
                ", evidence_json, trust_json", ", '" + kEvidence + "', '" + c.trust_json + "'");
  }
  const Session s = only_session();
  ASSERT_EQ(s.messages.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(s.messages[i].trust);
    EXPECT_EQ(s.messages[i].trust->estimated, cases[i].want_estimate);
    EXPECT_EQ(s.messages[i].trust->model, cases[i].want_estimate ? "" : "stored-model");
  }
  // Index 1 is the weak refusal. Its fresh estimate has the band the stored record lacked, with
  // the refusal as the last cap.
  EXPECT_EQ(s.messages[1].trust->band, "insufficient");
  EXPECT_EQ(s.messages[1].trust->caps.back(), "refusal");
}

// Five rows go in and three come out. Bad JSON or an odd failed value costs just that field, while
// a blob in trace_id or text in latency_ms drops the row without failing the list.
TEST_F(SessionCommands, DecodesRowsLeniently) {
  add_session("ses_1", "2025-01-01T00:00:00.000+00:00");
  add_message("m1", "ses_1", "user", "q", 1, ", evidence_json, trust_json",
              ", 'not json', 'not json'");
  // A failed value of 7 reads as true, and the two empty texts come back as absent fields.
  add_message("m2", "ses_1", "assistant", "a", 2,
              ", evidence_json, degraded_reason, llm_diagnostics, failed",
              ", '[{\"chunkId\":\"c1\"}]', '', '', 7");
  add_message("m3", "ses_1", "assistant", "dropped", 3, ", trace_id", ", X'01'");
  add_message("m4", "ses_1", "assistant", "dropped", 4, ", latency_ms", ", 'slow'");
  add_message("m5", "ses_1", "assistant", "kept", 5, ", failed, degraded_reason, llm_diagnostics",
              ", 'yes', 'offline', 'connect=1ms'");
  const Session s = only_session();
  ASSERT_EQ(s.messages.size(), 3u);
  EXPECT_EQ(s.messages[0].id, "m1");
  EXPECT_TRUE(s.messages[0].evidence.empty());
  EXPECT_FALSE(s.messages[0].trust);
  EXPECT_EQ(s.messages[1].id, "m2");
  EXPECT_TRUE(s.messages[1].evidence.empty());  // a record without its seven keys
  EXPECT_TRUE(s.messages[1].failed);
  EXPECT_FALSE(s.messages[1].degraded_reason);
  EXPECT_FALSE(s.messages[1].llm_diagnostics);
  EXPECT_FALSE(s.messages[1].streaming);
  EXPECT_TRUE(s.messages[1].trust);
  EXPECT_EQ(s.messages[2].id, "m5");
  EXPECT_FALSE(s.messages[2].failed);  // unreadable reads as false
  EXPECT_EQ(s.messages[2].degraded_reason, "offline");
  EXPECT_EQ(s.messages[2].llm_diagnostics, "connect=1ms");
  // The estimate of a degraded answer counts it as degraded.
  ASSERT_TRUE(s.messages[2].trust);
  EXPECT_EQ(json_value(s.messages[2].trust->signals[3].facts)["degraded"], true);
}

// Writes a finished turn and compares the listed messages as exact JSON, which pins key order,
// null fields and number format.
TEST_F(SessionCommands, StoredAnswerRoundTripsThroughTheList) {
  ASSERT_TRUE(insert_chat_session(*state_, "ses_1", "t", "kb_1").ok());
  ASSERT_TRUE(append_turn(*state_, "ses_1", "mu", "q", "2025-01-01T00:00:00.000+00:00", "ma").ok());
  TrustInput in;
  in.answer = "Two years [1].";
  in.passages = {{"The warranty lasts two years.", 0.82}};
  in.model = "m-1";
  in.latency_ms = 900;
  const TrustSnapshot trust = score_trust(in);
  FinishedTurn turn;
  turn.message_id = "ma";
  turn.trace_id = "tr_1";
  turn.answer_text = in.answer;
  turn.latency_ms = 900;
  turn.tokens_in = 10;
  turn.tokens_out = 3;
  turn.llm_diagnostics = "total=900ms";
  // This record is complete and the answer is no refusal, so the listing has to return it
  // unchanged instead of an estimate.
  turn.trust_json = trust_to_json(trust);
  Result<std::vector<Evidence>> evidence = read_evidence_list(kEvidence);
  ASSERT_TRUE(evidence.ok());
  turn.evidence = *evidence;
  ASSERT_TRUE(finish_turn(*state_, turn).ok());
  const Session s = only_session();
  ASSERT_EQ(s.messages.size(), 2u);
  const ChatMessage& m = s.messages[1];
  EXPECT_EQ(record_to_json(m),
            R"({"id":"ma","role":"assistant","content":"Two years [1].","evidence":)" + kEvidence +
                R"(,"traceId":"tr_1","at":"2025-01-01T00:00:00.000+00:00","latencyMs":900,)"
                R"("tokensIn":10,"tokensOut":3,"streaming":false,"failed":false,)"
                R"("degradedReason":null,"llmDiagnostics":"total=900ms","trust":)" +
                trust_to_json(trust) + "}");
  // The user message shares the time given to append_turn; the answer's trace, token counts and
  // trust stay null on it.
  EXPECT_EQ(record_to_json(s.messages[0]),
            R"({"id":"mu","role":"user","content":"q","evidence":[],"traceId":null,)"
            R"("at":"2025-01-01T00:00:00.000+00:00","latencyMs":null,"tokensIn":null,)"
            R"("tokensOut":null,"streaming":false,"failed":false,"degradedReason":null,)"
            R"("llmDiagnostics":null,"trust":null})");
}

// Runs kMessagesSql and message_from_row together without session_list, since the reader depends
// on the columns this query selects.
TEST_F(SessionCommands, MessageFromRowReadsTheListQuery) {
  add_session("ses_1", "2025-01-01T00:00:00.000+00:00");
  add_message("m1", "ses_1", "user", "q", 1);
  // Declared before the statement, so the statement is destroyed while the lock is still held.
  auto db = state_->db.lock();
  Result<sqlite::Statement> stmt = db->prepare(kMessagesSql);
  ASSERT_TRUE(stmt.ok()) << stmt.error().message();
  ASSERT_TRUE(stmt->bind_all("ses_1").ok());
  Result<std::vector<ChatMessage>> rows = store::query_rows(*stmt, message_from_row);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].content, "q");
}

TEST_F(SessionCommands, ChatCancelSetsTheFlag) {
  EXPECT_FALSE(state_->chat_cancel.load());
  chat_cancel(*state_);
  EXPECT_TRUE(state_->chat_cancel.load());
  // A second request leaves the flag set; it does not toggle.
  chat_cancel(*state_);
  EXPECT_TRUE(state_->chat_cancel.load());
}

TEST_F(SessionCommands, PoisonedLockIsTakenOver) {
  // The temporary guard is released at the end of this statement, so the commands below meet a
  // lock that is free but marked as failed.
  state_->db.lock().mark_failed();
  EXPECT_TRUE(session_create(*state_, "kb_1", "t").ok());
  EXPECT_TRUE(session_list(*state_).ok());
}

}  // namespace
}  // namespace tess::conversations
