// Ratings of answers: one `answer_feedback` row per trace id, "up" or "down" (a "down"
// may carry a reason and a note). Saving the same rating again withdraws it; every save
// marks the row as not uploaded. Rows are stored whether or not a server URL is set.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"

namespace tess::telemetry {

// Saves, changes or withdraws the rating the payload describes (keys "traceId", "rating",
// "reason", "note", "sessionId", "messageId", "kbId", "model", "version", "degraded", "at";
// a payload that is not an object counts as one without keys). Result: null when the
// rating was withdrawn, else {"note","rating","reason","traceId","updatedAt","uploaded"}
// where note and reason repeat the payload's strings (or null). Errors, checked before any
// database access: "feedback_trace_id_required", "feedback_rating_invalid"; then the
// engine's text of the delete or the upsert.
Result<Json> feedback_set(store::AppState& state, Json payload);
Result<Json> feedback_set_body(store::AppState& state, const Json& payload);

// Every rating as its row object, newest `updated_at` first. Error: the engine's text.
Result<std::vector<Json>> feedback_list(store::AppState& state);
Result<std::vector<Json>> load_feedback_rows(store::AppState& state);

// Removes the rating of that trace id; no row is success. Error: the engine's text.
Status delete_feedback_row(store::AppState& state, std::string_view trace_id);

}  // namespace tess::telemetry
