// The knowledge-base commands that create, list, rename and re-rule knowledge bases. Each
// holds the database lock of the application state only for its statements (a failure mark
// on the lock is ignored) and returns the engine's message on failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "records/records.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::library {

// One row of the knowledge-base select: columns id .. ignore_rules, then the document and
// chunk counts; a column of the wrong type fails the row.
Result<KbInfo> decode_kb_row(const sqlite::Statement& row);

// The name is stored trimmed of Unicode white space. Rules that are absent or blank give
// DEFAULT_IGNORE_RULES; any others are stored exactly as given. The new knowledge base's
// keyword index counts as built ("fts_kb:<id>" = "ready"). The three statements run
// without a transaction: a failure after the insert leaves the row in place.
Result<KbInfo> kb_create(store::AppState& state, const std::string& name,
                         const std::optional<std::string>& ignore_rules);

// Newest first (by the created_at text).
Result<std::vector<KbInfo>> kb_list(store::AppState& state);

// An id that names no knowledge base changes nothing and is no error.
Status kb_rename(store::AppState& state, const std::string& id, const std::string& name);

// The rules are stored as given, untrimmed; "" leaves the knowledge base with none. A
// running folder watcher keeps the rules it was started with.
Status kb_set_ignore_rules(store::AppState& state, const std::string& id, const std::string& rules);

}  // namespace tess::library
