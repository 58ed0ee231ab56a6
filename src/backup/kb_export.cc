/*
 * Turns one knowledge base and its dependent rows into a single pretty-printed JSON text. Fixed
 * SELECT statements feed row builders, which read columns by position, so a SELECT list and its
 * builder must change together. Each list is kept as rendered text once read, and build_kb_backup
 * joins these texts with the format and embedding members at the end. The statements run in a
 * fixed order on one connection, so when several would fail, the first decides the error. The
 * knowledge-base row comes first and has its own error rule.
 */
#include "backup/kb_export.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "backup/backup_format.h"
#include "backup/pretty_json.h"
#include "base/json.h"
#include "base/time.h"
#include "indexing/embed_config.h"
#include "store/app_state.h"
#include "wrap/crypto/base64.h"

namespace tess::backup {
namespace {

// Statements 2, 3 and 7 are written over several lines; SQL ignores the breaks.
constexpr std::string_view kSelectKb =
    "SELECT id,name,note,created_at,updated_at,watching,mounted_path,ignore_rules FROM kbs "
    "WHERE id=?1";
// No ORDER BY here, so the order of the documents in the backup is whatever SQLite's plan yields
// and must not be relied on.
constexpr std::string_view kSelectDocs =
    "SELECT id,name,path,doc_type,size_bytes,status,progress,error,source,updated_at,hash\n"
    "       FROM docs WHERE kb_id=?1";
// Pages are reached through their document: the inner join leaves out a page whose doc_id matches
// no docs row.
constexpr std::string_view kSelectPages =
    "SELECT p.doc_id, p.page, p.ord, p.text FROM pages p\n"
    "       JOIN docs d ON d.id = p.doc_id WHERE d.kb_id=?1";
// Filtered by the chunk's own kb_id without a join, so a chunk is exported whether or not its
// document row exists.
constexpr std::string_view kSelectChunks =
    "SELECT id,doc_id,page,ord,text,tokens,created_at FROM chunks WHERE kb_id=?1";
constexpr std::string_view kSelectVectors =
    "SELECT chunk_id, dim, vec, space FROM vectors WHERE kb_id=?1";
constexpr std::string_view kSelectSessions =
    "SELECT id,title,created_at,updated_at,archived FROM sessions WHERE kb_id=?1";
// Sorting by session and then ord keeps each conversation together and in sequence. Messages with
// the same session and ord have no defined order between them.
constexpr std::string_view kSelectMessages =
    "SELECT m.session_id, m.role, m.content, m.evidence_json, m.trace_id, m.at,\n"
    "       m.latency_ms, m.tokens_in, m.tokens_out, m.failed, m.ord, m.degraded_reason\n"
    "       FROM messages m JOIN sessions s ON s.id = m.session_id\n"
    "       WHERE s.kb_id=?1 ORDER BY m.session_id, m.ord";

// Each member of a row, read strictly by its column kind.
class RowJson {
 public:
  // Keeps a reference to the statement, so it must not outlive it. Columns are read from the row
  // the statement stands on at that moment; stepping between two reads would mix two rows in one
  // object.
  explicit RowJson(const sqlite::Statement& row) : row_(row), out_(Json::object()) {}

  // A failed read returns before out_ is touched. The builder passes the error on and the
  // half-filled object is dropped, so no partial record gets into the text.
  Status text(const char* key, int index) {
    TESS_ASSIGN_OR_RETURN(std::string value, row_.text(index));
    out_[key] = std::move(value);
    return ok_status();
  }
  // A missing value is written as null instead of leaving the key out, so records of one kind have
  // the same keys. An empty string stays an empty string.
  Status optional_text(const char* key, int index) {
    TESS_ASSIGN_OR_RETURN(std::optional<std::string> value, row_.optional_text(index));
    out_[key] = value ? Json(std::move(*value)) : Json(nullptr);
    return ok_status();
  }
  Status integer(const char* key, int index) {
    TESS_ASSIGN_OR_RETURN(const int64_t value, row_.int64(index));
    out_[key] = value;
    return ok_status();
  }
  // Tests the optional and not the number, so a stored 0 is exported as 0 and not as null.
  Status optional_integer(const char* key, int index) {
    TESS_ASSIGN_OR_RETURN(const std::optional<int64_t> value, row_.optional_int64(index));
    out_[key] = value ? Json(*value) : Json(nullptr);
    return ok_status();
  }
  // Any non-zero integer counts as true, so a stored 5 is exported as true and the 5 itself is
  // lost. Reading an integer first makes text such as 'yes' an error instead of a false.
  Status flag(const char* key, int index) {
    TESS_ASSIGN_OR_RETURN(const int64_t value, row_.int64(index));
    out_[key] = value != 0;
    return ok_status();
  }
  // JSON has no notation for infinity or NaN, so these become null. Finite values stay doubles,
  // which is why a progress of 100 is rendered as 100.0.
  Status real(const char* key, int index) {
    TESS_ASSIGN_OR_RETURN(const double value, row_.real(index));
    out_[key] = std::isfinite(value) ? Json(value) : Json(nullptr);
    return ok_status();
  }
  // The stored bytes as they are, whatever their count.
  Status base64(const char* key, int index) {
    // JSON strings hold text, not raw bytes, hence base64. The bytes 1, 2, 3, 4, 5 become
    // "AQIDBAU=", and the length is not compared with the row's dim.
    TESS_ASSIGN_OR_RETURN(const std::vector<uint8_t> bytes, row_.blob(index));
    out_[key] = crypto::base64_encode(bytes);
    return ok_status();
  }

  // Moves the object out, so call it last and once.
  Json take() { return std::move(out_); }

 private:
  const sqlite::Statement& row_;
  Json out_;
};

// A column error from here is not shown to the user: read_kb_object replaces it with the not-found
// error.
Result<Json> backup_kb_json(const sqlite::Statement& row) {
  RowJson j(row);
  TESS_TRY(j.text("id", 0));
  TESS_TRY(j.text("name", 1));
  TESS_TRY(j.text("note", 2));
  TESS_TRY(j.text("createdAt", 3));
  TESS_TRY(j.text("updatedAt", 4));
  TESS_TRY(j.flag("watching", 5));
  TESS_TRY(j.optional_text("mountedPath", 6));
  TESS_TRY(j.text("ignoreRules", 7));
  return j.take();
}

Error kb_not_found() { return Error::coded("kb_not_found", "Knowledge base not found"); }

// Statement 1: any failure, a missing row included, is the not-found error.
Result<std::string> read_kb_object(sqlite::Connection& conn, std::string_view kb_id) {
  // The results are checked by hand because the TESS macros would pass on the database's own error
  // text.
  Result<sqlite::Statement> stmt = conn.prepare(kSelectKb);
  if (!stmt.ok() || !stmt->bind(1, kb_id).ok()) return kb_not_found();
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return kb_not_found();
  Result<Json> kb = backup_kb_json(*stmt);
  if (!kb.ok()) return kb_not_found();
  std::string out;
  // Level 1 because the object is a member of the top-level one: its keys are indented four spaces
  // and its closing brace two.
  append_pretty_json(out, *kb, 1);
  return out;
}

// Every row of one statement as one rendered array of the top level; the first failure of
// preparing, binding, stepping or a column read ends the export.
Result<std::string> read_list(sqlite::Connection& conn, std::string_view sql,
                              std::string_view kb_id,
                              Result<Json> (*build)(const sqlite::Statement&)) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare(sql));
  TESS_TRY(stmt.bind(1, kb_id));
  // Starts at the same level as the kb object. With no rows the result is an empty array, so the
  // member is still present in the backup.
  PrettyArray list(1);
  while (true) {
    // False means the rows are used up. An error in the middle returns at once and discards the
    // elements gathered so far.
    TESS_ASSIGN_OR_RETURN(const bool more, stmt.step());
    if (!more) break;
    TESS_ASSIGN_OR_RETURN(const Json element, build(stmt));
    list.add(element);
  }
  return std::move(list).finish();
}

std::string rendered(const Json& value) {
  std::string out;
  append_pretty_json(out, value, 1);
  return out;
}

}  // namespace

// The typed reads are strict: a size_bytes of 1.5 fails instead of being cut to 1. The order of
// the calls does not shape the output, since Json sorts its keys, but it decides which bad column
// is reported.
Result<Json> backup_doc_json(const sqlite::Statement& row) {
  RowJson j(row);
  TESS_TRY(j.text("id", 0));
  TESS_TRY(j.text("name", 1));
  TESS_TRY(j.text("path", 2));
  TESS_TRY(j.text("docType", 3));
  TESS_TRY(j.integer("sizeBytes", 4));
  TESS_TRY(j.text("status", 5));
  TESS_TRY(j.real("progress", 6));
  TESS_TRY(j.optional_text("error", 7));
  TESS_TRY(j.text("source", 8));
  TESS_TRY(j.text("updatedAt", 9));
  TESS_TRY(j.text("hash", 10));
  return j.take();
}

Result<Json> backup_page_json(const sqlite::Statement& row) {
  RowJson j(row);
  TESS_TRY(j.text("docId", 0));
  TESS_TRY(j.integer("page", 1));
  TESS_TRY(j.integer("ord", 2));
  TESS_TRY(j.text("text", 3));
  return j.take();
}

Result<Json> backup_chunk_json(const sqlite::Statement& row) {
  RowJson j(row);
  TESS_TRY(j.text("id", 0));
  TESS_TRY(j.text("docId", 1));
  TESS_TRY(j.integer("page", 2));
  TESS_TRY(j.integer("ord", 3));
  TESS_TRY(j.text("text", 4));
  TESS_TRY(j.integer("tokens", 5));
  TESS_TRY(j.text("createdAt", 6));
  return j.take();
}

// dim is copied from its column and not computed from the blob, and space is a signed 64-bit
// value, so -7 survives.
Result<Json> backup_vector_json(const sqlite::Statement& row) {
  RowJson j(row);
  TESS_TRY(j.text("chunkId", 0));
  TESS_TRY(j.integer("dim", 1));
  TESS_TRY(j.base64("vec", 2));
  TESS_TRY(j.integer("space", 3));
  return j.take();
}

Result<Json> backup_session_json(const sqlite::Statement& row) {
  RowJson j(row);
  TESS_TRY(j.text("id", 0));
  TESS_TRY(j.text("title", 1));
  TESS_TRY(j.text("createdAt", 2));
  TESS_TRY(j.text("updatedAt", 3));
  TESS_TRY(j.flag("archived", 4));
  return j.take();
}

// The message's own id is not selected; sessionId and ord are what place a record in its
// conversation.
Result<Json> backup_message_json(const sqlite::Statement& row) {
  RowJson j(row);
  TESS_TRY(j.text("sessionId", 0));
  TESS_TRY(j.text("role", 1));
  TESS_TRY(j.text("content", 2));
  TESS_TRY(j.text("evidenceJson", 3));
  TESS_TRY(j.optional_text("traceId", 4));
  TESS_TRY(j.text("at", 5));
  TESS_TRY(j.optional_integer("latencyMs", 6));
  TESS_TRY(j.optional_integer("tokensIn", 7));
  TESS_TRY(j.optional_integer("tokensOut", 8));
  TESS_TRY(j.flag("failed", 9));
  TESS_TRY(j.integer("ord", 10));
  TESS_TRY(j.optional_text("degradedReason", 11));
  return j.take();
}

// Reading the knowledge base first matters: for an unknown id the list statements would just find
// no rows and give empty arrays. No transaction is opened here, so the lists agree with each other
// because the caller keeps the connection to itself.
Result<std::string> build_kb_backup(sqlite::Connection& conn, std::string_view kb_id) {
  TESS_ASSIGN_OR_RETURN(std::string kb, read_kb_object(conn, kb_id));
  TESS_ASSIGN_OR_RETURN(std::string docs, read_list(conn, kSelectDocs, kb_id, backup_doc_json));
  TESS_ASSIGN_OR_RETURN(std::string pages, read_list(conn, kSelectPages, kb_id, backup_page_json));
  TESS_ASSIGN_OR_RETURN(std::string chunks,
                        read_list(conn, kSelectChunks, kb_id, backup_chunk_json));
  TESS_ASSIGN_OR_RETURN(std::string vectors,
                        read_list(conn, kSelectVectors, kb_id, backup_vector_json));
  TESS_ASSIGN_OR_RETURN(std::string sessions,
                        read_list(conn, kSelectSessions, kb_id, backup_session_json));
  TESS_ASSIGN_OR_RETURN(std::string messages,
                        read_list(conn, kSelectMessages, kb_id, backup_message_json));

  // The signature of the configuration current now, not one stored with the vectors.
  const indexing::EmbedConfig config = indexing::read_embed_settings(conn);
  // Signature and dimension come from the same config, so they match: the hash provider set to 32
  // gives "hash:64" and 64.
  const std::string signature = indexing::compute_embed_signature(config);
  const auto embed_dim = static_cast<int64_t>(indexing::expected_dim(config));

  // The values are finished JSON text, which is why even plain strings go through rendered() to
  // get quotes and escapes. The order of insertion is not the order of output: the keys come out
  // sorted, with "chunks" first.
  std::vector<std::pair<std::string, std::string>> members;
  members.reserve(12);
  members.emplace_back("format", rendered(Json(kBackupFormat)));
  members.emplace_back("version", rendered(Json(kBackupVersion)));
  members.emplace_back("exportedAt", rendered(Json(now_iso())));
  members.emplace_back("embedSignature", rendered(Json(signature)));
  members.emplace_back("embedDim", rendered(Json(embed_dim)));
  members.emplace_back("kb", std::move(kb));
  members.emplace_back("docs", std::move(docs));
  members.emplace_back("pages", std::move(pages));
  members.emplace_back("chunks", std::move(chunks));
  members.emplace_back("vectors", std::move(vectors));
  members.emplace_back("sessions", std::move(sessions));
  members.emplace_back("messages", std::move(messages));
  return render_pretty_object(std::move(members), 0);
}

Result<std::string> kb_export_body(store::AppState& state, std::string_view kb_id) {
  // The guard is a local, so it is released after the returned text has been built.
  auto db = state.db.lock();
  return build_kb_backup(*db, kb_id);
}

Result<std::string> kb_export(store::AppState& state, std::string id) {
  return kb_export_body(state, id);
}

}  // namespace tess::backup
