/*
 * Uploads pending ratings: it loads the rows, picks a batch, posts them one after the other and
 * marks each accepted one before sending the next. The database lock is taken only inside the load
 * and the mark, not across a request, so a rating can change while its upload is in flight. The
 * mark therefore repeats the `updated_at` and `rating` that were sent as conditions.
 */
#include "telemetry/feedback_sync.h"

#include <optional>
#include <string>

#include "base/json.h"
#include "identity/device_id.h"
#include "identity/identity_state.h"
#include "net/clients.h"
#include "store/app_state.h"
#include "telemetry/feedback.h"

namespace tess::telemetry {
namespace {

// The fallback covers only an absent key. A value that is present passes through whatever its
// type, so a `degraded` of 3 stays 3.
Json member_or(const Json& row, const char* key, Json fallback) {
  auto it = row.find(key);
  return it == row.end() ? std::move(fallback) : *it;
}

std::string string_member(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json sync_result(bool endpoint, int64_t pending, int64_t synced) {
  return Json{{"endpoint", endpoint}, {"pending", pending}, {"synced", synced}};
}

}  // namespace

Json feedback_upload_json(const Json& row) {
  // Members are copied by name, so a member added to the row object is not sent until it is listed
  // here.
  Json out = Json::object();
  out["appVersion"] = member_or(row, "version", nullptr);
  out["at"] = member_or(row, "at", nullptr);
  out["degraded"] = member_or(row, "degraded", false);
  out["model"] = member_or(row, "model", nullptr);
  out["rating"] = member_or(row, "rating", nullptr);
  out["reason"] = member_or(row, "reason", nullptr);
  out["traceId"] = member_or(row, "traceId", nullptr);
  out["updatedAt"] = member_or(row, "updatedAt", nullptr);
  return out;
}

std::vector<Json> select_pending_feedback(const std::vector<Json>& rows, size_t limit) {
  std::vector<Json> out;
  for (const Json& row : rows) {
    if (out.size() >= limit) break;
    auto uploaded = row.find("uploaded");
    // The type check comes first because get<bool>() needs a boolean; a number 0 is not taken as
    // pending.
    if (uploaded != row.end() && uploaded->is_boolean() && !uploaded->get<bool>()) {
      out.push_back(row);
    }
  }
  return out;
}

Status mark_feedback_uploaded(store::AppState& state, std::string_view trace_id,
                              std::string_view updated_at, std::string_view rating) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement stmt,
      db->prepare_cached("UPDATE answer_feedback SET uploaded=1 WHERE trace_id=?1 AND "
                         "updated_at=?2 AND rating=?3"));
  TESS_TRY(stmt.bind_all(trace_id, updated_at, rating));
  // An update that matches no row still succeeds, so the caller counts such a rating as synced
  // although it stays pending.
  return stmt.run();
}

Result<Json> feedback_sync(store::AppState& state) {
  return feedback_sync_with(state, ServiceOptions{kFeedbackTimeout});
}

Result<Json> feedback_sync_with(store::AppState& state, const ServiceOptions& options) {
  const std::string base = store::gateway_base_url(state);
  if (base.empty()) return sync_result(false, 0, 0);
  TESS_ASSIGN_OR_RETURN(std::vector<Json> rows, load_feedback_rows(state));
  const std::vector<Json> pending = select_pending_feedback(rows, kFeedbackBatchLimit);
  const std::optional<std::string> token = identity::service_bearer_token(state);
  const std::string url = service_url(base, kFeedbackPath);
  const http::Client client = net::build_plain_client();

  int64_t synced = 0;
  for (const Json& row : pending) {
    const std::string trace_id = string_member(row, "traceId");
    // Skipped, yet still part of `pending.size()`, so it shows up as pending in the result.
    if (trace_id.empty()) continue;
    Result<http::Response> response = client.send(
        json_request("POST", url, to_compact(feedback_upload_json(row)), token, options));
    // Stopping here bounds the wait: with a stalled server, 50 ratings would otherwise take up to
    // 50 x 8 s = 400 s.
    if (!response.ok() || !is_success(response->status)) break;
    // A failed mark ends the run with an error after the service has accepted the rating; the row
    // is still pending and will be sent again.
    TESS_TRY(mark_feedback_uploaded(state, trace_id, string_member(row, "updatedAt"),
                                    string_member(row, "rating")));
    ++synced;
  }
  // With 4 selected and the third refused, this gives 4 - 2 = 2 pending. Rows beyond the batch
  // limit are not counted.
  return sync_result(true, static_cast<int64_t>(pending.size()) - synced, synced);
}

}  // namespace tess::telemetry
