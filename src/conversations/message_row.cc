/*
 * Turns a row of kMessagesSql into a message, reading columns by their position in that select
 * list, so a change to the list must be matched here. Columns a message cannot do without return
 * their error at once; the others fall back to an absent or default value. message_from_row runs
 * the same decoding and keeps only the message.
 */
#include "conversations/message_row.h"

#include <utility>

#include "base/unicode_space.h"
#include "records/record_json.h"
#include "store/db/row_readers.h"

namespace tess::conversations {
namespace {

namespace column = store::column;

// An empty or unreadable text reads as absent.
std::optional<std::string> non_empty_text(const sqlite::Statement& row, int index) {
  Result<std::optional<std::string>> value = column::OptionalText::read(row, index);
  if (!value.ok() || !*value || (*value)->empty()) return std::nullopt;
  return std::move(value).value();
}

}  // namespace

Result<StoredMessage> stored_message_from_row(const sqlite::Statement& row) {
  StoredMessage out;
  ChatMessage& m = out.message;
  // Only a column that is not text fails the row; text that does not decode leaves the list empty
  // below.
  TESS_ASSIGN_OR_RETURN(const std::string evidence_json, column::Text::read(row, 4));
  // A failed read becomes the empty text, which the blank check below then skips.
  const std::string trust_json = column::Text::read(row, 12).value_or(std::string());
  Result<std::vector<Evidence>> evidence = read_evidence_list(evidence_json);
  if (evidence.ok()) m.evidence = std::move(evidence).value();
  if (!trim_white_space(trust_json).empty()) {
    Result<TrustSnapshot> trust = trust_from_json(trust_json);
    if (trust.ok()) m.trust = std::move(trust).value();
  }
  TESS_ASSIGN_OR_RETURN(m.id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(m.role, column::Text::read(row, 1));
  TESS_ASSIGN_OR_RETURN(m.content, column::Text::read(row, 2));
  TESS_ASSIGN_OR_RETURN(m.at, column::Text::read(row, 3));
  TESS_ASSIGN_OR_RETURN(m.trace_id, column::OptionalText::read(row, 5));
  TESS_ASSIGN_OR_RETURN(m.latency_ms, column::OptionalInteger::read(row, 6));
  TESS_ASSIGN_OR_RETURN(m.tokens_in, column::OptionalInteger::read(row, 7));
  TESS_ASSIGN_OR_RETURN(m.tokens_out, column::OptionalInteger::read(row, 8));
  m.failed = column::Flag::read(row, 9).value_or(false);
  // The query has no column for this, so a stored message reads as finished.
  m.streaming = false;
  // Column 10 is read twice: here an empty text survives, while non_empty_text drops it for the
  // message.
  Result<std::optional<std::string>> reason = column::OptionalText::read(row, 10);
  if (reason.ok()) out.degraded_reason = std::move(reason).value();
  m.degraded_reason = non_empty_text(row, 10);
  m.llm_diagnostics = non_empty_text(row, 11);
  return out;
}

Result<ChatMessage> message_from_row(const sqlite::Statement& row) {
  TESS_ASSIGN_OR_RETURN(StoredMessage stored, stored_message_from_row(row));
  // A member is not moved implicitly on return, so without std::move the whole message would be
  // copied.
  return std::move(stored.message);
}

}  // namespace tess::conversations
