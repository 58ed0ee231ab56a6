/*
 * Runs the interface's session commands as cached SQL statements under the database lock, and
 * raises the flag that stops a running answer. Listing reads the sessions first, then runs one
 * message query per session, and fills in a trust score for assistant answers whose stored record
 * is missing or contradicts a refusal. Creating, changing and deleting pass the first database
 * error back to the caller.
 */
#include "conversations/session_commands.h"

#include <utility>

#include "base/time.h"
#include "base/unicode_space.h"
#include "conversations/conversation_store.h"
#include "conversations/degraded_reason.h"
#include "conversations/message_row.h"
#include "conversations/refusal.h"
#include "conversations/trust_score.h"
#include "store/app_state.h"
#include "store/db/row_mappings.h"
#include "store/db/row_readers.h"

namespace tess::conversations {
namespace {

// The three updates share one parameter order, value then id, which run_update relies on. None of
// them touches updated_at.
constexpr std::string_view kUpdateTitleSql = "UPDATE sessions SET title=?1 WHERE id=?2";
constexpr std::string_view kUpdateKbSql = "UPDATE sessions SET kb_id=?1 WHERE id=?2";
constexpr std::string_view kUpdateArchivedSql = "UPDATE sessions SET archived=?1 WHERE id=?2";
constexpr std::string_view kDeleteSessionSql = "DELETE FROM sessions WHERE id=?1";

// The trust record of a stored answer rebuilt from its row alone.
TrustSnapshot estimate_trust(const StoredMessage& stored) {
  const ChatMessage& m = stored.message;
  TrustInput input;
  input.answer = m.content;
  for (const Evidence& e : m.evidence) input.passages.push_back({e.snippet, e.score});
  input.degraded_reason = stored.degraded_reason;
  input.latency_ms = m.latency_ms.value_or(0);
  // A partial keyword search still had its answer written by the model, so it does not count as
  // degraded, though its reason is still passed on. An empty stored reason does not count either.
  input.degraded = stored.degraded_reason && !stored.degraded_reason->empty() &&
                   *stored.degraded_reason != kReasonKeywordPartial;
  input.failed = m.failed;
  input.estimated = true;
  return score_trust(input);
}

// A stored "insufficient" band already agrees with a refusal, so it is kept without scanning the
// text; any other band is replaced when the content turns out to be a refusal.
bool needs_estimate(const ChatMessage& m) {
  if (!m.trust) return true;
  if (m.trust->band == "insufficient") return false;
  return is_refusal(m.content);
}

Status run_update(sqlite::Connection& conn, std::string_view sql, const auto& value,
                  std::string_view id) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare_cached(sql));
  TESS_TRY(stmt.bind_all(value, id));
  return stmt.run();
}

}  // namespace

Result<std::vector<Session>> session_list(store::AppState& state) {
  auto db = state.db.lock();
  std::vector<Session> sessions;
  {
    // The inner scope ends this statement before the message queries start.
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, db->prepare_cached(store::kSessionsSql));
    TESS_ASSIGN_OR_RETURN(sessions, store::query_rows(stmt, store::session_from_row));
  }
  for (Session& session : sessions) {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, db->prepare_cached(kMessagesSql));
    TESS_TRY(stmt.bind_all(session.id));
    TESS_ASSIGN_OR_RETURN(std::vector<StoredMessage> rows,
                          store::query_rows(stmt, stored_message_from_row));
    session.messages.reserve(rows.size());
    for (StoredMessage& row : rows) {
      // The estimate reads the row's content and evidence, so it has to come before the message is
      // moved out below.
      if (row.message.role == "assistant" && needs_estimate(row.message)) {
        row.message.trust = estimate_trust(row);
      }
      session.messages.push_back(std::move(row.message));
    }
  }
  return sessions;
}

Result<Session> session_create(store::AppState& state, const std::string& kb_id,
                               const std::string& title) {
  Session session;
  session.id = new_session_id();
  session.created_at = now_iso();
  const std::string_view trimmed = trim_white_space(title);
  session.title = trimmed.empty() ? std::string(kDefaultSessionTitle) : std::string(trimmed);
  session.kb_id = kb_id;
  auto db = state.db.lock();
  TESS_TRY(insert_session_row(*db, session.id, session.title, session.kb_id, session.created_at));
  return session;
}

Status session_update(store::AppState& state, const std::string& id,
                      const std::optional<std::string>& title,
                      const std::optional<std::string>& kb_id,
                      const std::optional<bool>& archived) {
  auto db = state.db.lock();
  // A given but empty title is stored as empty; the default title applies only on creation.
  if (title) TESS_TRY(run_update(*db, kUpdateTitleSql, *title, id));
  if (kb_id) TESS_TRY(run_update(*db, kUpdateKbSql, *kb_id, id));
  // Tests whether a value was given, not what it is: false writes 0 and brings the session back
  // from the archive.
  if (archived) TESS_TRY(run_update(*db, kUpdateArchivedSql, int64_t{*archived ? 1 : 0}, id));
  return ok_status();
}

Status session_delete(store::AppState& state, const std::string& id) {
  auto db = state.db.lock();
  // Deletes from sessions alone, so the messages can only go through the schema's own rules.
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, db->prepare_cached(kDeleteSessionSql));
  TESS_TRY(stmt.bind_all(id));
  return stmt.run();
}

// Takes no database lock, so it need not wait for a command that holds it. Repeated calls leave
// the flag set.
void chat_cancel(store::AppState& state) { (void)state.chat_cancel.exchange(true); }

}  // namespace tess::conversations
