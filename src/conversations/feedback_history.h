// How users rated earlier answers to questions like the current one: the rated answers
// whose question shares at least 0.34 of its word and CJK-bigram tokens with the current
// question, counted with how many were helpful. Read-only; every failure means "no
// history".
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "conversations/trust_input.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::conversations {

using TokenSet = std::set<std::string, std::less<>>;

// Fewer similar rated answers than this give no history.
inline constexpr uint32_t kMinFeedbackRows = 3;

// Takes the database lock (also when marked failed) for the whole lookup.
std::optional<FeedbackHistory> load_feedback_history(store::AppState& state,
                                                     std::string_view question);

// The lookup on a connection the caller holds: checks that answer_feedback exists with
// its rating and trace_id columns, then visits every rated answer.
std::optional<FeedbackHistory> feedback_history(sqlite::Connection& conn,
                                                std::string_view question);

// The join of every feedback row with its trace (summary and request record), unordered.
Result<sqlite::Statement> select_feedback_rows(sqlite::Connection& conn);

// Lower-cased words of at least two alphabetic or numeric characters, and the adjacent
// pairs of each CJK run (the character itself for a run of one).
TokenSet query_token_set(std::string_view text);

// The question of a trace's request record: a non-blank "retrievalQuery", else "prompt",
// else empty.
std::string feedback_query_text(std::string_view request_json);

// How many texts of `a` are not in `b` (retrieval's intersection_count gives the others);
// pass the smaller set as `a`.
size_t difference_count(const TokenSet& a, const TokenSet& b);

}  // namespace tess::conversations
