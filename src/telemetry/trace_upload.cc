/*
 * Sends stored traces to the gateway service and deletes them there. Single and batch upload load
 * their rows first and then go through upload_traces, which checks the gateway address and
 * consent, posts the JSON and marks the rows once the service accepts. Deletion works locally
 * first and contacts the service only with consent. The database lock taken for loading is
 * released before a request starts.
 */
#include "telemetry/trace_upload.h"

#include <optional>
#include <utility>

#include "base/json.h"
#include "base/utf8.h"
#include "identity/device_id.h"
#include "identity/identity_state.h"
#include "net/clients.h"
#include "store/app_state.h"
#include "telemetry/redact.h"
#include "telemetry/trace_rows.h"
#include "wrap/http/url_encoding.h"

namespace tess::telemetry {
namespace {

constexpr size_t kErrorBodyChars = 200;

}  // namespace

// The error text, request_json, response_json and the uploaded flag are not sent; at goes out as
// "timestamp".
Json trace_upload_json(const Trace& trace) {
  // A Json object keeps its keys in ascending byte order, the order of the wire form.
  Json out = Json::object();
  out["chunkIds"] = trace.chunk_ids;
  out["kbId"] = trace.kb_id;
  out["latencyMs"] = trace.latency_ms;
  out["model"] = trace.model;
  out["promptSummary"] = trace.prompt_summary;
  out["resultSummary"] = trace.result_summary;
  out["sessionId"] = trace.session_id;
  out["status"] = trace.status;
  out["timestamp"] = trace.at;
  out["tokensIn"] = trace.tokens_in;
  out["tokensOut"] = trace.tokens_out;
  out["traceId"] = trace.trace_id;
  return out;
}

Result<int64_t> upload_traces(store::AppState& state, const std::vector<Trace>& traces,
                              const ServiceOptions& options) {
  const std::string base = store::gateway_base_url(state);
  // Both checks come before the client is built, so a refused upload sends nothing; a missing
  // gateway is reported ahead of missing consent.
  if (base.empty()) return Error::text("gateway_not_configured");
  if (!consent_given(state, kTraceConsentKey)) {
    return Error::text("trace_upload_requires_explicit_consent");
  }
  const http::Client client = net::build_plain_client();

  Json body;
  std::string url;
  // One trace goes as a bare object to the submit path; three go as {"traces":[...]} with three
  // elements to the batch path.
  if (traces.size() == 1) {
    body = trace_upload_json(traces.front());
    url = service_url(base, kTraceSubmitPath);
  } else {
    Json list = Json::array();
    for (const Trace& trace : traces) list.push_back(trace_upload_json(trace));
    body = Json{{"traces", std::move(list)}};
    url = service_url(base, kTraceBatchSubmitPath);
  }
  // Serialised once: the logged length is the length of the bytes sent.
  std::string text = to_compact(body);

  const std::optional<std::string> token = identity::service_bearer_token(state);
  // text is copied into the request, because mark_trace_uploaded needs its length afterwards.
  Result<http::Response> response = client.send(json_request("POST", url, text, token, options));
  if (!response.ok()) {
    return Error::text("trace_upload_failed: " + response.error().message());
  }
  // Rows are marked only after a 2xx status; after any other outcome they keep their flag.
  if (is_success(response->status)) {
    mark_trace_uploaded(state, traces, url, text);
    return static_cast<int64_t>(traces.size());
  }
  // This status has its own error code, and the reply is not quoted.
  if (response->status == 429) {
    return Error::text("trace_upload_rate_limited: Too many requests, please try again later");
  }
  // The service may echo the access key it was sent; it is masked before the cut.
  const std::string reply = token ? mask_secret(response->body, *token) : response->body;
  return Error::text("trace_upload_http_" + std::to_string(response->status) + ": " +
                     std::string(first_chars(utf8_lossy(reply), kErrorBodyChars)));
}

Status trace_upload(store::AppState& state, std::string trace_id) {
  return trace_upload_with(state, trace_id, {});
}

Status trace_upload_with(store::AppState& state, std::string_view trace_id,
                         const ServiceOptions& options) {
  // The lambda ends the lock's scope before upload_traces, which locks the database again for the
  // consent check.
  Result<std::optional<Trace>> trace = [&] {
    auto db = state.db.lock();
    return load_trace_row(*db, trace_id);
  }();
  if (!trace.ok()) return std::move(trace).error();
  // An unknown id is an error here, whereas trace_get returns an empty success.
  if (!trace->has_value()) return Error::text("Query returned no rows");
  TESS_TRY(upload_traces(state, {std::move(**trace)}, options));
  return ok_status();
}

Result<int64_t> trace_batch_upload(store::AppState& state) {
  return trace_batch_upload_with(state, {});
}

Result<int64_t> trace_batch_upload_with(store::AppState& state, const ServiceOptions& options) {
  TESS_ASSIGN_OR_RETURN(std::vector<Trace> pending, select_pending_traces(state));
  // With nothing pending the result is 0 even without gateway or consent, as those checks come
  // later. Otherwise one call handles at most 100 traces.
  if (pending.empty()) return int64_t{0};
  return upload_traces(state, pending, options);
}

Status trace_delete(store::AppState& state, std::string trace_id) {
  return trace_delete_with(state, trace_id, {});
}

Status trace_delete_with(store::AppState& state, std::string_view trace_id,
                         const ServiceOptions& options) {
  const std::string base = store::gateway_base_url(state);
  const bool consent = consent_given(state, kTraceConsentKey);
  // A failed local delete returns here, before the service is contacted.
  TESS_TRY(delete_trace_row(state, trace_id));
  // An empty id would address the whole collection rather than one trace.
  if (!consent || base.empty() || trace_id.empty()) return ok_status();

  const http::Client client = net::build_plain_client();
  http::Request request;
  request.method = "DELETE";
  // Encoding keeps an id containing "/" within one path segment.
  request.url = service_url(base, kTracesPath) + http::encode_path_segment(trace_id);
  if (std::optional<std::string> token = identity::service_bearer_token(state)) {
    request.headers.push_back({"Authorization", "Bearer " + *token});
  }
  request.timeout = options.timeout;
  // The service's copy is removed on a best-effort basis: the local row is gone either way.
  (void)client.send(request);
  return ok_status();
}

}  // namespace tess::telemetry
