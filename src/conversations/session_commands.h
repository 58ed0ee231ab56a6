// The conversation commands of the interface: list every session with its messages, create,
// rename / move / archive, delete, and ask the running answer to stop. Synchronous; the
// session commands hold the database lock (also when marked failed) for their whole run
// and return the engine's message on failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "records/answer_records.h"
#include "store/app_state_fwd.h"

namespace tess::conversations {

inline constexpr std::string_view kDefaultSessionTitle = "New conversation";

// Newest first by created_at, each with its messages in ord order. An assistant message
// without a usable trust record, or with one not "insufficient" whose content is a refusal,
// carries an estimate rebuilt from the row (marked estimated; never written back). Rows
// that cannot be decoded are left out.
Result<std::vector<Session>> session_list(store::AppState& state);

// The title is stored trimmed, "New conversation" when blank; the knowledge-base id is
// stored as given, not looked up.
Result<Session> session_create(store::AppState& state, const std::string& kb_id,
                               const std::string& title);

// One statement per given field (title untrimmed, then kbId, then archived); the first
// failure ends the command with the earlier changes kept. An unknown id changes nothing.
Status session_update(store::AppState& state, const std::string& id,
                      const std::optional<std::string>& title,
                      const std::optional<std::string>& kb_id, const std::optional<bool>& archived);

// Its messages go with it; its trace and feedback rows stay.
Status session_delete(store::AppState& state, const std::string& id);

// Sets the one chat-cancel flag; the answer that is streaming stops at its next check.
void chat_cancel(store::AppState& state);

}  // namespace tess::conversations
