/*
 * Reads and writes string settings by key, and builds the keyword-index state and the outbound log
 * on the same connection. Reads turn every failure into the caller's default, while writes return
 * a status, except the log insert, which drops it. The index state is an ordinary settings row
 * under a prefixed key, so its functions go through the same table, and its readers and writers
 * must all build the key with fts_kb_key.
 */
#include "store/db/settings.h"

#include <exception>

#include "base/json.h"
#include "base/time.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::store {

std::string get_setting(sqlite::Connection& conn, std::string_view key,
                        std::string_view default_value) {
  // Cached: every keyword search reads its knowledge base's index state here, and preparing
  // the statement would cost more than the query behind it.
  auto stmt = conn.prepare_cached("SELECT value FROM settings WHERE key = ?1");
  // A failed prepare or bind looks the same to the caller as a missing row.
  if (!stmt.ok() || !stmt->bind(1, key).ok()) return std::string(default_value);
  auto row = stmt->step();
  if (!row.ok() || !*row) return std::string(default_value);
  auto value = stmt->text(0);
  if (!value.ok()) return std::string(default_value);
  return std::move(value).value();
}

std::vector<std::string> get_settings(sqlite::Connection& conn,
                                      std::span<const SettingRead> reads) {
  std::vector<std::string> values;
  values.reserve(reads.size());
  // Filling in the defaults first lets each early return below hand back a full list in the right
  // order.
  for (const SettingRead& r : reads) values.emplace_back(r.default_value);
  // With no keys the text would end after "SELECT ", which is not valid SQL.
  if (reads.empty()) return values;
  // One subquery per key, each a seek of the key's index: an IN list would first build a
  // table of its values. A missing row reads as NULL.
  std::string sql = "SELECT ";
  for (size_t i = 1; i <= reads.size(); ++i) {
    // Two reads give parameters ?1 and ?2 in two subqueries. The text depends only on the number
    // of keys, so calls with equal counts can share a cached statement.
    sql += (i > 1 ? ", " : "") + std::string("(SELECT value FROM settings WHERE key=?") +
           std::to_string(i) + ")";
  }
  auto stmt = conn.prepare_cached(sql);
  if (!stmt.ok()) return values;
  for (size_t i = 0; i < reads.size(); ++i) {
    // Parameters count from 1 and result columns from 0, so reads[0] binds to ?1 and comes back in
    // column 0.
    if (!stmt->bind(static_cast<int>(i + 1), reads[i].key).ok()) return values;
  }
  auto row = stmt->step();
  if (!row.ok() || !*row) return values;
  for (size_t i = 0; i < reads.size(); ++i) {
    auto value = stmt->text_view(static_cast<int>(i));
    // A NULL or unreadable column keeps its own default without affecting the others.
    if (value.ok()) values[i] = *value;
  }
  return values;
}

Status set_setting(sqlite::Connection& conn, std::string_view key, std::string_view value) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        conn.prepare("INSERT INTO settings(key, value) VALUES(?1, ?2)\n"
                                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  TESS_TRY(stmt.bind_all(key, value));
  return stmt.run();
}

Status delete_setting_holding(sqlite::Connection& conn, std::string_view key,
                              std::string_view value) {
  // The comparison is part of the DELETE, so no write can slip in between checking the value and
  // removing the row.
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        conn.prepare("DELETE FROM settings WHERE key = ?1 AND value = ?2"));
  TESS_TRY(stmt.bind_all(key, value));
  return stmt.run();
}

std::string fts_kb_key(std::string_view kb_id) {
  std::string key(kFtsKbPrefix);
  key.append(kb_id);
  return key;
}

bool fts_kb_ready(sqlite::Connection& conn, std::string_view kb_id) {
  // The empty default differs from "ready", so a failed read also counts as not ready.
  return get_setting(conn, fts_kb_key(kb_id), "") == kFtsKbReady;
}

Status set_fts_kb_state(sqlite::Connection& conn, std::string_view kb_id, std::string_view value) {
  return set_setting(conn, fts_kb_key(kb_id), value);
}

Status clear_fts_kb_state(sqlite::Connection& conn, std::string_view kb_id) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare("DELETE FROM settings WHERE key=?1"));
  TESS_TRY(stmt.bind(1, fts_kb_key(kb_id)));
  return stmt.run();
}

void record_outbound(sqlite::Connection& conn, std::string_view kind, std::string_view endpoint,
                     int64_t bytes, std::string_view detail) {
  auto stmt = conn.prepare(
      "INSERT INTO outbound(at, kind, endpoint, bytes, detail) VALUES(?1,?2,?3,?4,?5)");
  // Returning here leaves the request unlogged and the caller unaware.
  if (!stmt.ok()) return;
  if (!stmt->bind_all(now_outbound_iso(), kind, endpoint, bytes, detail).ok()) return;
  (void)stmt->run();
}

std::string json_value_to_string(const std::vector<std::string>& chunk_ids) {
  try {
    return to_compact(Json(chunk_ids));
  } catch (const std::exception&) {
    // An empty array keeps the column valid JSON for its readers.
    return "[]";
  }
}

}  // namespace tess::store
