// Sends the ratings that are not yet uploaded to the vendor service, one request per
// rating, newest change first, and marks each accepted one. No consent is asked: a run
// happens whenever a server URL is set. The note of a rating never leaves the machine, and
// no outbound log row is written for ratings.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"
#include "telemetry/service_call.h"

namespace tess::telemetry {

inline constexpr std::string_view kFeedbackPath = "/api/v1/feedback";
inline constexpr std::chrono::milliseconds kFeedbackTimeout{8000};
inline constexpr size_t kFeedbackBatchLimit = 50;

// The wire form of one row object: appVersion (from "version"), at, degraded, model,
// rating, reason, traceId, updatedAt; a member the row lacks is null (degraded: false).
Json feedback_upload_json(const Json& row);

// The first `limit` rows, in list order, whose "uploaded" is the boolean false.
std::vector<Json> select_pending_feedback(const std::vector<Json>& rows, size_t limit);

// Sets `uploaded` for the rating of that trace id, but only while it still holds the
// `updated_at` and `rating` that were sent: a rating changed during its upload stays
// pending for the next run. Error: the engine's text.
Status mark_feedback_uploaded(store::AppState& state, std::string_view trace_id,
                              std::string_view updated_at, std::string_view rating);

// {"endpoint": a server URL is set, "pending": selected but not sent, "synced": sent}.
// Without a server URL nothing is read or sent. The first refused or failed request ends
// the run without an error (the time limit is 8 s per request). Errors: the engine's text
// when the ratings cannot be read or an accepted one cannot be marked.
Result<Json> feedback_sync(store::AppState& state);
Result<Json> feedback_sync_with(store::AppState& state, const ServiceOptions& options);

}  // namespace tess::telemetry
