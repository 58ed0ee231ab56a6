/*
 * Stores a chat turn in two stages that are linked by ids. append_turn takes the next two
 * positions of a session and writes the question and a blank answer; finish_turn later fills that
 * answer by its message id and adds a trace row. The session row has to exist before the first
 * stage, because the messages table refuses an unknown session. The functions that take the
 * application state lock the database themselves, while the helpers that take a connection rely on
 * the caller's lock.
 */
#include "conversations/conversation_store.h"

#include "base/ids.h"
#include "base/json_writer.h"
#include "base/time.h"
#include "base/utf8.h"
#include "records/record_json.h"
#include "store/app_state.h"
#include "store/db/row_readers.h"
#include "store/db/settings.h"

namespace tess::conversations {
namespace {

// ?4 is bound once and used twice, so a new session has equal created_at and updated_at.
constexpr std::string_view kInsertSessionSql =
    "INSERT INTO sessions(id, title, kb_id, created_at, updated_at, archived) "
    "VALUES(?1,?2,?3,?4,?4,0)";
constexpr std::string_view kLastQuestionSql =
    "SELECT content FROM messages WHERE session_id=?1 AND role='user' ORDER BY ord DESC LIMIT 1";
// MAX over no rows is NULL, which COALESCE turns into 0, so an empty session starts at 1; with
// positions 1 to 4 stored, the result is 5.
constexpr std::string_view kNextOrdSql =
    "SELECT COALESCE(MAX(ord), 0) + 1 FROM messages WHERE session_id=?1";
constexpr std::string_view kInsertMessageSql =
    "INSERT INTO messages(id, session_id, role, content, evidence_json, trace_id, at, ord) "
    "VALUES(?1,?2,?3,?4,'[]',NULL,?5,?6)";
constexpr std::string_view kTouchSessionSql = "UPDATE sessions SET updated_at=?1 WHERE id=?2";
// The row is found by id alone, and an UPDATE that matches no row is still a success in SQLite.
constexpr std::string_view kFinishMessageSql =
    "UPDATE messages SET content=?1, evidence_json=?2, trace_id=?3, latency_ms=?4, tokens_in=?5, "
    "tokens_out=?6, failed=?7, degraded_reason=?8, llm_diagnostics=?9, trust_json=?10 WHERE id=?11";
constexpr std::string_view kInsertTraceSql =
    "INSERT INTO traces(trace_id, at, session_id, kb_id, model, tokens_in, tokens_out, "
    "latency_ms, status, chunk_ids, prompt_summary, result_summary, error, request_json, "
    "response_json, uploaded) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,0)";

constexpr size_t kTraceIdUuidChars = 12;

Status insert_message(sqlite::Connection& conn, std::string_view id, std::string_view session_id,
                      std::string_view role, std::string_view content, std::string_view at,
                      int64_t ord) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare_cached(kInsertMessageSql));
  TESS_TRY(stmt.bind_all(id, session_id, role, content, at, ord));
  return stmt.run();
}

// Picks the most specific cause first. A failed call can carry both "provider_5xx: upstream 502"
// and the code "provider_5xx"; the trace then keeps the full text, while the message row gets the
// code. No cause at all becomes NULL in the trace.
std::optional<std::string> trace_error(const FinishedTurn& turn) {
  if (turn.error_text) return turn.error_text;
  if (turn.degraded_reason) return turn.degraded_reason;
  if (turn.no_evidence) return std::string("no_evidence");
  return std::nullopt;
}

}  // namespace

std::string new_session_id() { return "ses_" + random_uuid(); }
std::string new_message_id() { return "m_" + random_uuid(); }
// The cut at 12 takes the first UUID group of 8 digits, its hyphen and 3 digits of the second
// group.
std::string new_trace_id() { return "tr_" + random_uuid().substr(0, kTraceIdUuidChars); }

std::string session_title_for(std::string_view question) {
  return std::string(first_chars(question, kSessionTitleChars));
}

std::string trace_result_summary(size_t evidence_count, std::string_view kb_id) {
  if (evidence_count == 0) return std::string(kNoEvidenceSummary);
  std::string out = std::to_string(evidence_count);
  out.append(" evidence chunks cited from ").append(kb_id).append(".");
  return out;
}

Status insert_session_row(sqlite::Connection& conn, std::string_view id, std::string_view title,
                          std::string_view kb_id, std::string_view at) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare_cached(kInsertSessionSql));
  TESS_TRY(stmt.bind_all(id, title, kb_id, at));
  return stmt.run();
}

Status insert_chat_session(store::AppState& state, std::string_view id, std::string_view title,
                           std::string_view kb_id) {
  // The clock is read before the lock is taken, so time spent waiting for the lock is not part of
  // the timestamp.
  const std::string now = now_iso();
  auto db = state.db.lock();
  return insert_session_row(*db, id, title, kb_id, now);
}

std::optional<std::string> last_user_question(store::AppState& state, std::string_view session_id) {
  auto db = state.db.lock();
  Result<sqlite::Statement> stmt = db->prepare_cached(kLastQuestionSql);
  if (!stmt.ok()) return std::nullopt;
  Result<std::string> content = store::query_value<store::column::Text>(*stmt, session_id);
  if (!content.ok()) return std::nullopt;
  return std::move(content).value();
}

Status append_turn(store::AppState& state, std::string_view session_id,
                   std::string_view user_message_id, std::string_view question, std::string_view at,
                   std::string_view assistant_message_id) {
  // The lock is held from reading the next position to the last write, so another holder of this
  // lock cannot take the same positions in between.
  auto db = state.db.lock();
  int64_t ord = 1;
  if (Result<sqlite::Statement> stmt = db->prepare_cached(kNextOrdSql); stmt.ok()) {
    ord = store::query_value<store::column::Integer>(*stmt, session_id).value_or(1);
  }
  TESS_TRY(insert_message(*db, user_message_id, session_id, "user", question, at, ord));
  // The pair shares one timestamp, so ord is what keeps the question before its answer: the second
  // turn of a session gets 3 and 4.
  TESS_TRY(insert_message(*db, assistant_message_id, session_id, "assistant", "", at, ord + 1));
  if (Result<sqlite::Statement> touch = db->prepare_cached(kTouchSessionSql); touch.ok()) {
    if (touch->bind_all(at, session_id).ok()) (void)touch->run();
  }
  return ok_status();
}

// The keys are written by hand in sorted order; a new field belongs at its sorted place, since the
// stored text follows the order of these calls.
std::string trace_request_json(const FinishedTurn& turn) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("chunkIds").begin_array();
  for (const std::string& id : turn.chunk_ids) w.str(id);
  w.end_array();
  w.key("endpoint").str(turn.endpoint);
  w.key("maxTokens").i64(turn.max_tokens);
  w.key("model").str(turn.model);
  w.key("prompt").str(turn.prompt);
  w.key("provider").str(turn.provider);
  w.key("retrievalQuery").str(turn.retrieval_query);
  w.key("temperature").f64(turn.temperature);
  w.key("topP").f64(turn.top_p);
  w.end_object();
  return out;
}

Status finish_turn(store::AppState& state, const FinishedTurn& turn) {
  // The JSON texts and summaries are built before the lock is taken, which keeps this work out of
  // the time other database users wait.
  const std::string evidence_json = evidence_list_to_json(turn.evidence);
  const std::string request_json = trace_request_json(turn);
  std::string response_json;
  {
    JsonWriter w(response_json);
    // The answer is cut before it is escaped, so the limit counts characters of the answer and the
    // cut cannot split an escape sequence. The message row below receives the full text.
    w.begin_object().key("text").str(first_chars(turn.answer_text, kResponseTextChars));
    w.end_object();
  }
  const std::string prompt_summary(first_chars(turn.question, kPromptSummaryChars));
  const std::string chunk_ids = store::json_value_to_string(turn.chunk_ids);

  auto db = state.db.lock();
  {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, db->prepare_cached(kFinishMessageSql));
    // Absent reasons and diagnostics are stored as empty strings, not NULL. The failed flag
    // follows error_text alone, so a turn with just a degraded reason is stored with failed = 0.
    TESS_TRY(stmt.bind_all(turn.answer_text, evidence_json, turn.trace_id, turn.latency_ms,
                           turn.tokens_in, turn.tokens_out, turn.error_text ? 1 : 0,
                           turn.degraded_reason.value_or(""), turn.llm_diagnostics.value_or(""),
                           turn.trust_json, turn.message_id));
    TESS_TRY(stmt.run());
  }
  // The trace comes second, so an error from the update returns before any trace exists.
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, db->prepare_cached(kInsertTraceSql));
  TESS_TRY(stmt.bind_all(turn.trace_id, turn.finished_at, turn.session_id, turn.kb_id, turn.model,
                         turn.tokens_in, turn.tokens_out, turn.latency_ms, turn.status, chunk_ids,
                         prompt_summary, turn.result_summary, trace_error(turn), request_json,
                         response_json));
  return stmt.run();
}

}  // namespace tess::conversations
