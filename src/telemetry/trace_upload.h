// Sending traces to the vendor service and deleting them, the asynchronous trace commands.
// Uploads go out only while "trace_consent" holds exactly "true" and a server URL is set;
// nothing uploads in the background. A trace is marked uploaded only after a 2xx answer.
// The database lock is taken for each step alone and never held across a request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "records/records.h"
#include "store/app_state_fwd.h"
#include "telemetry/service_call.h"

namespace tess::telemetry {

inline constexpr std::string_view kTraceConsentKey = "trace_consent";
inline constexpr std::string_view kTraceSubmitPath = "/api/v1/traces/submit";
inline constexpr std::string_view kTraceBatchSubmitPath = "/api/v1/traces/batch-submit";
inline constexpr std::string_view kTracesPath = "/api/v1/traces/";

// The wire form of one trace: chunkIds, kbId, latencyMs, model, promptSummary,
// resultSummary, sessionId, status, timestamp (the `at` text), tokensIn, tokensOut,
// traceId. The error, the request and response texts and the uploaded flag never leave.
Json trace_upload_json(const Trace& trace);

// Sends a non-empty list: one trace as its object to ".../traces/submit", more as
// {"traces": [...]} to ".../traces/batch-submit"; on a 2xx answer marks them and logs the
// request, and returns their number. Errors, in the order checked:
//   "gateway_not_configured", "trace_upload_requires_explicit_consent",
//   "trace_upload_failed: <client error>" (no answer),
//   "trace_upload_rate_limited: Too many requests, please try again later" (429),
//   "trace_upload_http_<status>: <first 200 characters of the body>".
// Nothing is marked on a failure.
Result<int64_t> upload_traces(store::AppState& state, const std::vector<Trace>& traces,
                              const ServiceOptions& options = {});

// Sends the trace again, uploaded or not. An unknown id fails with "Query returned no rows"
// before anything else is checked; then the errors of upload_traces.
Status trace_upload(store::AppState& state, std::string trace_id);
Status trace_upload_with(store::AppState& state, std::string_view trace_id,
                         const ServiceOptions& options);

// Sends the oldest pending traces (at most 100) in one request and returns how many the
// service accepted; 0 without any check or request when none is pending.
Result<int64_t> trace_batch_upload(store::AppState& state);
Result<int64_t> trace_batch_upload_with(store::AppState& state, const ServiceOptions& options);

// Deletes the local row (a database failure is the only error), then, with consent and a
// server URL, asks the service to delete its copy and waits for the answer, whatever it is.
Status trace_delete(store::AppState& state, std::string trace_id);
Status trace_delete_with(store::AppState& state, std::string_view trace_id,
                         const ServiceOptions& options);

}  // namespace tess::telemetry
