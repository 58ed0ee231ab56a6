// Decoding of one stored message row into the `ChatMessage` the interface receives, with
// the stored values that an estimated trust record is rebuilt from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "records/answer_records.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::conversations {

// The messages of one session (?1) in conversation order (by ord, not by time).
inline constexpr std::string_view kMessagesSql =
    "SELECT id, role, content, at, evidence_json, trace_id, latency_ms, tokens_in, tokens_out, "
    "failed, degraded_reason, llm_diagnostics, trust_json\n"
    "FROM messages WHERE session_id=?1 ORDER BY ord";

struct StoredMessage {
  ChatMessage message;
  // The degraded_reason column as stored, the empty text included; absent for NULL or a
  // value that is not text. `message.degraded_reason` leaves the empty text out.
  std::optional<std::string> degraded_reason;
};

// Fails (and the list drops the row) when id, role, content, at or evidence_json is not
// text, trace_id is neither NULL nor text, or a count column is neither NULL nor an
// integer. Evidence that does not decode gives an empty list; a trust text that is blank,
// unreadable or does not decode gives no record. failed is false when unreadable.
Result<StoredMessage> stored_message_from_row(const sqlite::Statement& row);

Result<ChatMessage> message_from_row(const sqlite::Statement& row);

}  // namespace tess::conversations
