/*
 * Turns result rows of the store's queries into records and JSON objects, reading columns by
 * position. A mapping reads its columns from left to right and returns the first conversion error,
 * so a half-filled record never reaches the caller. Because positions stand in for names, a change
 * to a SELECT list has to be matched by the indices here. Two helpers convert stored values for
 * the vector and document mappings, and one function builds the SQL text whose placeholder count
 * is known at run time.
 */
#include "store/db/row_mappings.h"

#include <cstdio>
#include <cstring>

#include "base/json.h"
#include "records/answer_records.h"
#include "store/db/row_readers.h"

namespace tess::store {
namespace {

// An absent text becomes JSON null, so the key stays in the object.
Json optional_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

// The integer division sets the length: 10 bytes give 2 floats, and fewer than 4 bytes give an
// empty vector.
std::vector<float> vector_from_blob(std::span<const uint8_t> blob) {
  std::vector<float> values(blob.size() / 4);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint8_t* p = blob.data() + 4 * i;
    // Shifting the bytes into place gives the same number on a host of either byte order: 00 00 80
    // 3f becomes 0x3f800000, which is 1.0f. The casts come before the shifts because a plain
    // uint8_t would be promoted to signed int, where a high byte of 0x80 or more does not fit
    // after a shift by 24.
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    // Copies the bit pattern; an assignment would convert the integer's numeric value instead.
    std::memcpy(&values[i], &bits, sizeof bits);
  }
  return values;
}

std::string doc_size_text(int64_t size_bytes) {
  char buf[48];
  const double n = static_cast<double>(size_bytes);
  // The unit is chosen on the exact integer, before rounding, so 1048575 stays in the KB branch
  // and prints as "1024.0 KB". Negative sizes fail both comparisons and print as bytes, however
  // large.
  if (size_bytes > 1048575) {
    std::snprintf(buf, sizeof buf, "%.1f MB", n * (1.0 / 1024) * (1.0 / 1024));
  } else if (size_bytes > 1023) {
    std::snprintf(buf, sizeof buf, "%.1f KB", n * (1.0 / 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(size_bytes));
  }
  return buf;
}

Result<VectorRow> vector_row_from_row(const sqlite::Statement& row) {
  VectorRow out;
  TESS_ASSIGN_OR_RETURN(out.chunk_id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(std::vector<uint8_t> blob, column::Blob::read(row, 1));
  // A zero-length blob is a valid read, so its row is kept with an empty vector.
  out.vector = vector_from_blob(blob);
  return out;
}

Result<DocIdStatus> doc_id_status_from_row(const sqlite::Statement& row) {
  DocIdStatus out;
  TESS_ASSIGN_OR_RETURN(out.id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out.status, column::Text::read(row, 1));
  return out;
}

Result<std::string> text_from_row(const sqlite::Statement& row) {
  return column::Text::read(row, 0);
}

Result<NamedChunkText> named_chunk_text_from_row(const sqlite::Statement& row) {
  NamedChunkText out;
  TESS_ASSIGN_OR_RETURN(out.doc_name, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out.text, column::Text::read(row, 1));
  return out;
}

Result<WatchedKb> watched_kb_from_row(const sqlite::Statement& row) {
  WatchedKb out;
  TESS_ASSIGN_OR_RETURN(out.id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out.mounted_path, column::Text::read(row, 1));
  // Read as plain text, so a NULL here fails the mapping.
  TESS_ASSIGN_OR_RETURN(out.ignore_rules, column::Text::read(row, 2));
  return out;
}

Result<Session> session_from_row(const sqlite::Statement& row) {
  Session out;
  TESS_ASSIGN_OR_RETURN(out.id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out.title, column::Text::read(row, 1));
  TESS_ASSIGN_OR_RETURN(out.kb_id, column::Text::read(row, 2));
  TESS_ASSIGN_OR_RETURN(out.created_at, column::Text::read(row, 3));
  TESS_ASSIGN_OR_RETURN(out.archived, column::Flag::read(row, 4));
  return out;
}

Result<Json> feedback_from_row(const sqlite::Statement& row) {
  Json out = Json::object();
  TESS_ASSIGN_OR_RETURN(out["traceId"], column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out["sessionId"], column::Text::read(row, 1));
  TESS_ASSIGN_OR_RETURN(out["messageId"], column::Text::read(row, 2));
  TESS_ASSIGN_OR_RETURN(out["kbId"], column::Text::read(row, 3));
  TESS_ASSIGN_OR_RETURN(out["rating"], column::Text::read(row, 4));
  // Goes through a local optional because NULL is a legal value in this column; the plain Text
  // kind would fail the whole row.
  TESS_ASSIGN_OR_RETURN(auto reason, column::OptionalText::read(row, 5));
  out["reason"] = optional_json(reason);
  TESS_ASSIGN_OR_RETURN(auto note, column::OptionalText::read(row, 6));
  out["note"] = optional_json(note);
  TESS_ASSIGN_OR_RETURN(out["model"], column::Text::read(row, 7));
  TESS_ASSIGN_OR_RETURN(out["degraded"], column::Flag::read(row, 8));
  TESS_ASSIGN_OR_RETURN(out["version"], column::Text::read(row, 9));
  TESS_ASSIGN_OR_RETURN(out["at"], column::Text::read(row, 10));
  TESS_ASSIGN_OR_RETURN(out["updatedAt"], column::Text::read(row, 11));
  TESS_ASSIGN_OR_RETURN(out["uploaded"], column::Flag::read(row, 12));
  return out;
}

Result<Json> session_hit_from_row(const sqlite::Statement& row) {
  Json out = Json::object();
  TESS_ASSIGN_OR_RETURN(out["id"], column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out["title"], column::Text::read(row, 1));
  TESS_ASSIGN_OR_RETURN(out["kbId"], column::Text::read(row, 2));
  return out;
}

Result<Json> chunk_hit_from_row(const sqlite::Statement& row) {
  Json out = Json::object();
  TESS_ASSIGN_OR_RETURN(out["id"], column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out["docId"], column::Text::read(row, 1));
  TESS_ASSIGN_OR_RETURN(out["kbId"], column::Text::read(row, 2));
  // Read without a range check, so a stored -3 reaches the caller as -3, whereas
  // hit_chunk_from_row fails on it.
  TESS_ASSIGN_OR_RETURN(out["page"], column::Integer::read(row, 3));
  TESS_ASSIGN_OR_RETURN(out["text"], column::Text::read(row, 4));
  return out;
}

Result<Json> doc_hit_from_row(const sqlite::Statement& row) {
  Json out = Json::object();
  TESS_ASSIGN_OR_RETURN(out["id"], column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out["kbId"], column::Text::read(row, 1));
  TESS_ASSIGN_OR_RETURN(out["name"], column::Text::read(row, 2));
  return out;
}

// A count of 2 gives "IN (?,?)". A count of 0 gives "IN ()", which SQLite accepts and which
// matches no row.
std::string hit_chunk_rows_sql(size_t count) {
  std::string sql =
      "SELECT c.id, c.doc_id, c.kb_id, c.page, c.ord, c.text, d.name FROM chunks c\n"
      "JOIN docs d ON d.id=c.doc_id WHERE c.id IN (";
  for (size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
  // The parentheses are needed because AND binds tighter than OR; without them the chunks of all
  // searchable documents would match, whatever their id. The condition is the same as in
  // kVectorRowsSql.
  sql += ")\nAND (d.status='indexed' OR d.searchable=1)";
  return sql;
}

// The statement has no ORDER BY, so rows need not come in the order of the bound ids; match them
// by chunk_id.
Result<HitChunkRow> hit_chunk_from_row(const sqlite::Statement& row) {
  HitChunkRow out;
  TESS_ASSIGN_OR_RETURN(out.chunk_id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out.doc_id, column::Text::read(row, 1));
  TESS_ASSIGN_OR_RETURN(out.kb_id, column::Text::read(row, 2));
  TESS_ASSIGN_OR_RETURN(out.page, column::Page::read(row, 3));
  TESS_ASSIGN_OR_RETURN(out.ord, column::Integer::read(row, 4));
  TESS_ASSIGN_OR_RETURN(out.text, column::Text::read(row, 5));
  TESS_ASSIGN_OR_RETURN(out.doc_name, column::Text::read(row, 6));
  return out;
}

Result<Doc> doc_from_row(const sqlite::Statement& row) {
  Doc out;
  TESS_ASSIGN_OR_RETURN(out.id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out.kb_id, column::Text::read(row, 1));
  TESS_ASSIGN_OR_RETURN(out.name, column::Text::read(row, 2));
  TESS_ASSIGN_OR_RETURN(out.type, column::Text::read(row, 3));
  TESS_ASSIGN_OR_RETURN(out.size_bytes, column::Integer::read(row, 4));
  // Derived from the value just read, not from a column, so it must come after that read.
  out.size = doc_size_text(out.size_bytes);
  TESS_ASSIGN_OR_RETURN(out.status, column::Text::read(row, 5));
  TESS_ASSIGN_OR_RETURN(out.progress, column::Real::read(row, 6));
  TESS_ASSIGN_OR_RETURN(out.error, column::OptionalText::read(row, 7));
  TESS_ASSIGN_OR_RETURN(out.source, column::Text::read(row, 8));
  TESS_ASSIGN_OR_RETURN(out.path, column::Text::read(row, 9));
  TESS_ASSIGN_OR_RETURN(out.updated_at, column::Text::read(row, 10));
  return out;
}

Result<Page> page_from_row(const sqlite::Statement& row) {
  Page out;
  TESS_ASSIGN_OR_RETURN(int64_t page, column::Integer::read(row, 0));
  // Wraps modulo 2^32: 4294967297 becomes 1. Reading through column::Page would fail such a row
  // instead.
  out.page = static_cast<uint32_t>(page);
  TESS_ASSIGN_OR_RETURN(out.text, column::Text::read(row, 1));
  return out;
}

}  // namespace tess::store
