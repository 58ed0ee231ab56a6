// The chat flow's writes and reads of the conversation tables: a session for a first
// question, the previous question of a session, a new turn (the question and an empty
// answer placeholder), trace ids, and the finished answer with its trace row. Each call
// takes the database lock for its own statements (also when marked failed) and runs them
// without a transaction; errors are the engine's message text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "records/records.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::conversations {

// Characters of the question kept as a new session's title, the trace's prompt summary and
// the trace's response text.
inline constexpr size_t kSessionTitleChars = 24;
inline constexpr size_t kPromptSummaryChars = 200;
inline constexpr size_t kResponseTextChars = 4000;

inline constexpr std::string_view kNoEvidenceSummary = "No local evidence matched; no model call.";

// "ses_" + a random UUID, and "m_" + a random UUID.
std::string new_session_id();
std::string new_message_id();
// "tr_" + the first 12 characters of a random hyphenated UUID (15 characters in all).
std::string new_trace_id();

// The title of a session created for `question`: its first 24 characters, untrimmed.
std::string session_title_for(std::string_view question);

// "{n} evidence chunks cited from {kb}.", or the no-evidence summary for n = 0.
std::string trace_result_summary(size_t evidence_count, std::string_view kb_id);

// One sessions row created and updated at `at`, not archived, on a connection the caller
// holds.
Status insert_session_row(sqlite::Connection& conn, std::string_view id, std::string_view title,
                          std::string_view kb_id, std::string_view at);

// Created and updated now, not archived.
Status insert_chat_session(store::AppState& state, std::string_view id, std::string_view title,
                           std::string_view kb_id);

// The content of the session's latest user message; none for no such row and for any
// database error.
std::optional<std::string> last_user_question(store::AppState& state, std::string_view session_id);

// Stores the question (ord n = next position, 1 when the read fails) and the empty
// assistant placeholder (n + 1) at `at`, then moves the session's updated_at (a failure
// there is ignored). A failed placeholder insert leaves the user row in place.
Status append_turn(store::AppState& state, std::string_view session_id,
                   std::string_view user_message_id, std::string_view question, std::string_view at,
                   std::string_view assistant_message_id);

// The finished answer of one chat turn, with what its message row and trace row need.
struct FinishedTurn {
  std::string answer_text;
  std::vector<Evidence> evidence;
  std::string trace_id;
  int64_t latency_ms = 0;
  int64_t tokens_in = 0;
  int64_t tokens_out = 0;
  std::optional<std::string> error_text;  // raw provider error; marks the message failed
  std::optional<std::string> degraded_reason;
  std::optional<std::string> llm_diagnostics;
  std::string trust_json;
  std::string message_id;
  std::string question;
  std::string kb_id;
  std::string session_id;
  std::string finished_at;
  std::string status;  // "ok", "degraded" or "fail"
  std::string result_summary;
  std::string provider;
  std::string endpoint;
  std::string model;
  double temperature = 0;
  double top_p = 0;
  int64_t max_tokens = 0;
  std::string retrieval_query;
  std::string prompt;  // the user prompt
  std::vector<std::string> chunk_ids;
  bool no_evidence = false;
};

// The trace's request record: the nine keys chunkIds, endpoint, maxTokens, model, prompt,
// provider, retrievalQuery, temperature, topP in this (sorted) order, compact. Holds no key.
std::string trace_request_json(const FinishedTurn& turn);

// Writes the answer into the assistant row, then inserts the trace row. A failed update
// writes no trace row; a failed insert leaves the answer written. A message id that names
// no row updates nothing and the trace row is still written.
Status finish_turn(store::AppState& state, const FinishedTurn& turn);

}  // namespace tess::conversations
