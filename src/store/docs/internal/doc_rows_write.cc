#include "store/docs/internal/doc_rows_write.h"

#include <bit>
#include <cstring>
#include <utility>

#include "base/path_text.h"
#include "store/docs/doc_ids.h"
#include "store/docs/file_facts.h"
#include "text/token_estimate.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::store::internal {
namespace {

// An existing row keeps its source (the run that first stored it decides), its path and
// its stop flag; the guard keeps the upsert from touching a row of another knowledge base.
constexpr std::string_view kUpsertDocSql =
    "INSERT INTO docs(id, kb_id, name, path, doc_type, size_bytes, status, progress, error, "
    "source, updated_at, hash, searchable)\n"
    "         VALUES(?1,?2,?3,?4,?5,?6,'indexed',100,NULL,?7,?8,?9,1)\n"
    "         ON CONFLICT(id) DO UPDATE SET name=excluded.name, doc_type=excluded.doc_type,\n"
    "           size_bytes=excluded.size_bytes, status='indexed', progress=100, error=NULL,\n"
    "           updated_at=excluded.updated_at, hash=excluded.hash, searchable=1\n"
    "         WHERE docs.kb_id = excluded.kb_id";

// The same columns as chunks, without its keys, references or triggers; the rowid keeps the
// order the rows were staged in.
constexpr std::string_view kCreateStagedChunksSql =
    "CREATE TEMP TABLE IF NOT EXISTS tess_staged_chunks(id TEXT NOT NULL, doc_id TEXT NOT NULL, "
    "kb_id TEXT NOT NULL, page INTEGER NOT NULL, ord INTEGER NOT NULL, text TEXT NOT NULL, "
    "tokens INTEGER NOT NULL, created_at TEXT NOT NULL)";

// The stored vector form: each float's IEEE 754 bytes, little-endian (the inverse of
// vector_from_blob). On a little-endian machine those are the floats' own bytes; elsewhere
// they are put in that order in `buffer`, which is reused from one vector to the next.
sqlite::Blob vector_blob(std::span<const float> values, std::vector<uint8_t>& buffer) {
  if constexpr (std::endian::native == std::endian::little) {
    return sqlite::Blob(reinterpret_cast<const uint8_t*>(values.data()), values.size() * 4);
  } else {
    buffer.resize(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i) {
      uint32_t bits = 0;
      std::memcpy(&bits, &values[i], sizeof bits);
      for (size_t b = 0; b < 4; ++b) buffer[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    return sqlite::Blob(buffer);
  }
}

}  // namespace

DocFacts doc_facts(std::string id, const std::filesystem::path& path,
                   std::optional<std::string_view> fingerprint, std::string now) {
  DocFacts doc;
  doc.id = std::move(id);
  doc.path_text = path_text(path);
  doc.name = doc_name_of(path);
  doc.doc_type = parsing::doc_type_label(path);
  doc.fingerprint = fingerprint ? std::string(*fingerprint) : file_fingerprint(path);
  doc.size_bytes =
      doc.fingerprint.empty() ? file_size_or_zero(path) : fingerprint_size(doc.fingerprint);
  doc.now = std::move(now);
  return doc;
}

// Every statement through the connection's cache: an index run writes thousands of
// documents in a row, and parsing the same SQL for each is most of the cost of a small one.
Status upsert_doc_row(sqlite::Connection& conn, std::string_view kb_id, const DocFacts& doc,
                      std::string_view source) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement upsert, conn.prepare_cached(kUpsertDocSql));
  TESS_TRY(upsert.bind_all(doc.id, kb_id, doc.name, doc.path_text, doc.doc_type, doc.size_bytes,
                           source, doc.now, doc.fingerprint));
  TESS_TRY(upsert.run());
  if (conn.changes() == 0) {
    return Error::coded("doc_id_conflict",
                        "document id " + doc.id + " belongs to another knowledge base");
  }
  return ok_status();
}

// The ids pass through a table of the connection's temporary database, empty again at the
// end.
Status delete_old_rows(sqlite::Connection& conn, std::span<const std::string_view> doc_ids) {
  {
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement create,
        conn.prepare_cached(
            "CREATE TEMP TABLE IF NOT EXISTS tess_staged_doc_ids(id TEXT NOT NULL)"));
    TESS_TRY(create.run());
  }
  {
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement stage,
        conn.prepare_cached("INSERT INTO temp.tess_staged_doc_ids(id) VALUES(?1)"));
    for (std::string_view id : doc_ids) {
      TESS_TRY(stage.reset());
      TESS_TRY(stage.bind_all(id));
      TESS_TRY(stage.run());
    }
  }
  for (std::string_view sql :
       {"DELETE FROM chunks WHERE doc_id IN (SELECT id FROM temp.tess_staged_doc_ids)",
        "DELETE FROM pages WHERE doc_id IN (SELECT id FROM temp.tess_staged_doc_ids)",
        "DELETE FROM temp.tess_staged_doc_ids"}) {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement del, conn.prepare_cached(sql));
    TESS_TRY(del.run());
  }
  return ok_status();
}

Status insert_page_rows(sqlite::Connection& conn, const DocFacts& doc,
                        std::span<const parsing::PageText> pages) {
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement insert,
      conn.prepare_cached("INSERT INTO pages(doc_id, page, ord, text) VALUES(?1,?2,?3,?4)"));
  for (size_t ord = 0; ord < pages.size(); ++ord) {
    TESS_TRY(insert.reset());
    TESS_TRY(insert.bind_all(doc.id, static_cast<int64_t>(pages[ord].page),
                             static_cast<int64_t>(ord), pages[ord].text));
    TESS_TRY(insert.run());
  }
  return ok_status();
}

Status insert_chunk_rows(sqlite::Connection& conn, std::string_view kb_id,
                         std::span<const DocChunks> docs) {
  {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement create, conn.prepare_cached(kCreateStagedChunksSql));
    TESS_TRY(create.run());
  }
  {
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement stage,
        conn.prepare_cached(
            "INSERT INTO temp.tess_staged_chunks(id, doc_id, kb_id, page, ord, text, tokens, "
            "created_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)"));
    for (const DocChunks& entry : docs) {
      const DocFacts& doc = *entry.doc;
      for (size_t i = 0; i < entry.chunks.size(); ++i) {
        const text::TextChunk& chunk = entry.chunks[i];
        TESS_TRY(stage.reset());
        TESS_TRY(
            stage.bind_all(chunk_id(doc.id, i), doc.id, kb_id, static_cast<int64_t>(chunk.page),
                           static_cast<int64_t>(chunk.ord), chunk.text,
                           static_cast<int64_t>(text::estimate_tokens_cjk(chunk.text)), doc.now));
        TESS_TRY(stage.run());
      }
    }
  }
  {
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement move,
        conn.prepare_cached(
            "INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at)\n"
            "  SELECT id, doc_id, kb_id, page, ord, text, tokens, created_at\n"
            "  FROM temp.tess_staged_chunks ORDER BY rowid"));
    TESS_TRY(move.run());
  }
  TESS_ASSIGN_OR_RETURN(sqlite::Statement clear,
                        conn.prepare_cached("DELETE FROM temp.tess_staged_chunks"));
  return clear.run();
}

Status insert_vector_rows(sqlite::Connection& conn, std::string_view kb_id, std::string_view doc_id,
                          size_t chunk_count, std::span<const std::vector<float>> vectors,
                          uint64_t space) {
  const size_t count = std::min(chunk_count, vectors.size());
  if (count == 0) return ok_status();
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement insert,
      conn.prepare_cached("INSERT OR REPLACE INTO vectors(chunk_id, kb_id, dim, vec, space)\n"
                          "                 VALUES(?1,?2,?3,?4,?5)"));
  const int64_t space_bits = static_cast<int64_t>(space);
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < count; ++i) {
    TESS_TRY(insert.reset());
    TESS_TRY(insert.bind_all(chunk_id(doc_id, i), kb_id, static_cast<int64_t>(vectors[i].size()),
                             vector_blob(vectors[i], buffer), space_bits));
    TESS_TRY(insert.run());
  }
  return ok_status();
}

Status touch_kb(sqlite::Connection& conn, std::string_view kb_id, std::string_view now) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement touch,
                        conn.prepare_cached("UPDATE kbs SET updated_at = ?1 WHERE id = ?2"));
  TESS_TRY(touch.bind_all(now, kb_id));
  return touch.run();
}

}  // namespace tess::store::internal
