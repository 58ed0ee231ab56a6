/*
 * Keeps at most one `answer_feedback` row per trace id and turns a payload into an insert, an
 * update or a delete of it. A save checks the payload first, then compares the stored rating with
 * the sent one: equal ratings lead to the delete, anything else to the upsert. Each database step
 * takes the lock on `state.db` for itself and gives it back before the next one, so the comparison
 * and the write that follows are two separate critical sections.
 */
#include "telemetry/feedback.h"

#include <optional>
#include <string>

#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "store/app_state.h"
#include "store/db/row_mappings.h"
#include "store/db/row_readers.h"

namespace tess::telemetry {
namespace {

// `at` is absent from the update list, so a changed rating keeps the time of its first save while
// `updated_at` moves on.
constexpr std::string_view kUpsertSql =
    "INSERT INTO answer_feedback(trace_id, session_id, message_id, kb_id, rating, reason, note,\n"
    "model, degraded, app_version, at, updated_at, uploaded)\n"
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 0)\n"
    "ON CONFLICT(trace_id) DO UPDATE SET session_id=excluded.session_id,\n"
    "message_id=excluded.message_id, kb_id=excluded.kb_id, rating=excluded.rating,\n"
    "reason=excluded.reason, note=excluded.note, model=excluded.model,\n"
    "degraded=excluded.degraded, app_version=excluded.app_version,\n"
    "updated_at=excluded.updated_at, uploaded=0";

// The pointer refers into `payload` and is valid only as long as that object lives unchanged. A
// payload that is not an object gives nullptr, so callers need no type check of their own.
const Json* member(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(std::string(key));
  return it == payload.end() ? nullptr : &*it;
}

// A value of another type counts as missing: {"reason": 3} gives nullopt, not "3".
std::optional<std::string> string_member(const Json& payload, std::string_view key) {
  const Json* value = member(payload, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string text_or_empty(const Json& payload, std::string_view key) {
  return string_member(payload, key).value_or("");
}

// Turns "" into nullopt so that the column becomes NULL instead of an empty text.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

Json json_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// No row, or any failure of the query, counts as no stored rating.
std::optional<std::string> stored_rating(store::AppState& state, const std::string& trace_id) {
  auto db = state.db.lock();
  Result<sqlite::Statement> stmt =
      db->prepare_cached("SELECT rating FROM answer_feedback WHERE trace_id=?1");
  if (!stmt.ok()) return std::nullopt;
  Result<std::string> rating = store::query_value<store::column::Text>(*stmt, trace_id);
  if (!rating.ok()) return std::nullopt;
  return std::move(rating).value();
}

}  // namespace

Result<Json> feedback_set(store::AppState& state, Json payload) {
  return feedback_set_body(state, payload);
}

Result<Json> feedback_set_body(store::AppState& state, const Json& payload) {
  // The trimmed id is used for the lookup, the write and the result, so " tr_1 " and "tr_1"
  // address the same row.
  const std::string trace_id(trim_white_space(text_or_empty(payload, "traceId")));
  if (trace_id.empty()) return Error::text("feedback_trace_id_required");
  const std::optional<std::string> rating = string_member(payload, "rating");
  if (!rating || (*rating != "up" && *rating != "down")) {
    return Error::text("feedback_rating_invalid");
  }
  const std::optional<std::string> sent_reason = string_member(payload, "reason");
  const std::optional<std::string> sent_note = string_member(payload, "note");

  // `rating` holds a value by now, so a nullopt from stored_rating never compares equal and the
  // call goes on to the upsert.
  if (stored_rating(state, trace_id) == rating) {
    TESS_TRY(delete_feedback_row(state, trace_id));
    return Json(nullptr);
  }

  const bool down = *rating == "down";
  // An "up" binds NULL for both fields, which also wipes what an earlier "down" left in the row.
  const std::optional<std::string> reason = down ? non_empty(sent_reason) : std::nullopt;
  const std::optional<std::string> note = down ? non_empty(sent_note) : std::nullopt;
  const Json* degraded_value = member(payload, "degraded");
  const int64_t degraded =
      degraded_value != nullptr && degraded_value->is_boolean() && degraded_value->get<bool>() ? 1
                                                                                               : 0;
  std::string at = text_or_empty(payload, "at");
  if (at.empty()) at = now_iso();
  const std::string updated_at = now_iso();

  {
    // The enclosing block ends the lock before the result is built.
    auto db = state.db.lock();
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, db->prepare_cached(kUpsertSql));
    TESS_TRY(stmt.bind_all(trace_id, text_or_empty(payload, "sessionId"),
                           text_or_empty(payload, "messageId"), text_or_empty(payload, "kbId"),
                           *rating, reason, note, text_or_empty(payload, "model"), degraded,
                           text_or_empty(payload, "version"), at, updated_at));
    TESS_TRY(stmt.run());
  }

  Json out = Json::object();
  out["traceId"] = trace_id;
  out["rating"] = *rating;
  // Shows what was sent, not what was stored: an "up" with reason "r" stores NULL but returns "r".
  out["reason"] = json_or_null(sent_reason);
  out["note"] = json_or_null(sent_note);
  out["updatedAt"] = updated_at;
  out["uploaded"] = false;
  return out;
}

Result<std::vector<Json>> feedback_list(store::AppState& state) {
  return load_feedback_rows(state);
}

Result<std::vector<Json>> load_feedback_rows(store::AppState& state) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, db->prepare_cached(store::kFeedbackRowsSql));
  return store::query_rows(stmt, store::feedback_from_row);
}

// Takes the lock itself; feedback_set_body calls it while holding no guard of its own.
Status delete_feedback_row(store::AppState& state, std::string_view trace_id) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        db->prepare_cached("DELETE FROM answer_feedback WHERE trace_id=?1"));
  TESS_TRY(stmt.bind_all(trace_id));
  return stmt.run();
}

}  // namespace tess::telemetry
