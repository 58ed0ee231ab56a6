// The row mappings of the store's list queries, each beside the statement whose columns it
// reads in order, for `query_rows`. A mapping fails when a column cannot be read as its kind,
// and `query_rows` then drops that row. The decoders of messages, traces, knowledge bases and
// chunk listings belong to their own areas; `query_rows` accepts them the same way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "records/records.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess {
struct Session;  // records/answer_records.h
}  // namespace tess

namespace tess::store {

// ---- Values ----

// The blob cut into 4-byte little-endian IEEE floats; 1 to 3 trailing bytes are ignored.
std::vector<float> vector_from_blob(std::span<const uint8_t> blob);

// The size text of a document: "512 B", "1.5 KB" (above 1023 bytes), "1.0 MB" (above 1048575),
// one digit after the point; a negative size keeps its sign ("-5 B").
std::string doc_size_text(int64_t size_bytes);

// ---- Records that only these queries produce ----

struct VectorRow {
  std::string chunk_id;
  std::vector<float> vector;
};

struct DocIdStatus {
  std::string id;
  std::string status;
};

struct NamedChunkText {
  std::string doc_name;
  std::string text;
};

struct WatchedKb {
  std::string id;
  std::string mounted_path;
  std::string ignore_rules;
};

// A chunk of a retrieval hit with its document name.
struct HitChunkRow {
  std::string chunk_id;
  std::string doc_id;
  std::string kb_id;
  uint32_t page = 0;
  int64_t ord = 0;
  std::string text;
  std::string doc_name;
};

// ---- Statements and their mappings ----

// Vectors of one knowledge base (?1) whose documents may answer queries.
inline constexpr std::string_view kVectorRowsSql =
    "SELECT v.chunk_id, v.vec FROM vectors v\n"
    "JOIN chunks c ON c.id=v.chunk_id JOIN docs d ON d.id=c.doc_id\n"
    "WHERE v.kb_id=?1\n"
    "AND (d.status='indexed' OR d.searchable=1)";
Result<VectorRow> vector_row_from_row(const sqlite::Statement& row);

inline constexpr std::string_view kDocIdStatusSql = "SELECT id, status FROM docs WHERE kb_id=?1";
Result<DocIdStatus> doc_id_status_from_row(const sqlite::Statement& row);

// One text column: the three statements below, and any other single-text list.
inline constexpr std::string_view kIndexedDocNamesSql =
    "SELECT name FROM docs WHERE kb_id=?1 AND status='indexed' ORDER BY name";
inline constexpr std::string_view kDocPathsSql = "SELECT path FROM docs WHERE kb_id = ?1";
inline constexpr std::string_view kFailedDocIdsSql =
    "SELECT id FROM docs WHERE kb_id=?1 AND status='failed'";
Result<std::string> text_from_row(const sqlite::Statement& row);

inline constexpr std::string_view kNamedChunkTextsSql =
    "SELECT d.name, c.text FROM chunks c JOIN docs d ON d.id=c.doc_id\n"
    "WHERE c.kb_id=?1 AND d.status='indexed' ORDER BY c.doc_id, c.ord LIMIT 400";
Result<NamedChunkText> named_chunk_text_from_row(const sqlite::Statement& row);

inline constexpr std::string_view kWatchedKbsSql =
    "SELECT id, mounted_path, ignore_rules FROM kbs WHERE watching=1 AND mounted_path IS NOT NULL";
Result<WatchedKb> watched_kb_from_row(const sqlite::Statement& row);

// A session without its messages.
inline constexpr std::string_view kSessionsSql =
    "SELECT id, title, kb_id, created_at, archived FROM sessions ORDER BY created_at DESC";
Result<Session> session_from_row(const sqlite::Statement& row);

// The feedback object: keys "traceId", "sessionId", "messageId", "kbId", "rating", "reason",
// "note" (string or null), "model", "degraded" (bool), "version" (from app_version), "at",
// "updatedAt", "uploaded" (bool).
inline constexpr std::string_view kFeedbackRowsSql =
    "SELECT trace_id, session_id, message_id, kb_id, rating, reason, note, model,\n"
    "degraded, app_version, at, updated_at, uploaded\n"
    "FROM answer_feedback ORDER BY updated_at DESC";
Result<Json> feedback_from_row(const sqlite::Statement& row);

// Global-search hit objects; ?1 is the lower-cased LIKE pattern.
inline constexpr std::string_view kSessionHitsSql =
    "SELECT id, title, kb_id FROM sessions WHERE lower(title) LIKE ?1 LIMIT 6";
Result<Json> session_hit_from_row(const sqlite::Statement& row);  // "id", "title", "kbId"
inline constexpr std::string_view kChunkHitsSql =
    "SELECT id, doc_id, kb_id, page, text FROM chunks WHERE lower(text) LIKE ?1 LIMIT 8";
// "id", "docId", "kbId", "page" (the integer as stored), "text" (whole)
Result<Json> chunk_hit_from_row(const sqlite::Statement& row);
inline constexpr std::string_view kDocHitsSql =
    "SELECT id, kb_id, name FROM docs WHERE lower(name) LIKE ?1 LIMIT 8";
Result<Json> doc_hit_from_row(const sqlite::Statement& row);  // "id", "kbId", "name"

// The statement for `count` chunk ids, one "?" each; bind them with `bind_param_list`. A row
// whose page is outside 0..4294967295 is dropped.
std::string hit_chunk_rows_sql(size_t count);
Result<HitChunkRow> hit_chunk_from_row(const sqlite::Statement& row);

// Documents without pages, newest change first; the second form for one knowledge base (?1).
inline constexpr std::string_view kDocsSql =
    "SELECT id, kb_id, name, doc_type, size_bytes, status, progress, error, source, path, "
    "updated_at FROM docs ORDER BY updated_at DESC";
inline constexpr std::string_view kDocsOfKbSql =
    "SELECT id, kb_id, name, doc_type, size_bytes, status, progress, error, source, path, "
    "updated_at FROM docs WHERE kb_id=?1 ORDER BY updated_at DESC";
Result<Doc> doc_from_row(const sqlite::Statement& row);

// The page column keeps its low 32 bits.
inline constexpr std::string_view kPagesSql =
    "SELECT page, text FROM pages WHERE doc_id=?1 ORDER BY ord";
Result<Page> page_from_row(const sqlite::Statement& row);

}  // namespace tess::store
