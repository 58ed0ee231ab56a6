#include "store/docs/doc_write.h"

#include <cstring>
#include <optional>
#include <string>

#include "base/path_text.h"
#include "base/time.h"
#include "indexing/core/index_control.h"
#include "retrieval/core/vector_cache.h"
#include "store/docs/doc_ids.h"
#include "store/docs/file_facts.h"
#include "store/docs/tombstones.h"
#include "text/token_estimate.h"

namespace tess::store {
namespace {

// The stored vector form: each float's IEEE 754 bytes, little-endian; the inverse of
// vector_from_blob.
std::vector<uint8_t> vector_blob(std::span<const float> values) {
  std::vector<uint8_t> out(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t bits = 0;
    std::memcpy(&bits, &values[i], sizeof bits);
    for (size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return out;
}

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

struct DocFacts {
  std::string id;
  std::string path_text;
  std::string name;
  std::string doc_type;
  int64_t size_bytes = 0;
  std::string fingerprint;
  std::string now;
};

// Every statement through the connection's cache: an index run writes thousands of
// documents in a row, and parsing the same SQL for each is most of the cost of a small one.
Status write_rows(sqlite::Connection& conn, std::string_view kb_id, const DocFacts& doc,
                  std::span<const parsing::PageText> pages, std::span<const text::TextChunk> chunks,
                  std::span<const std::vector<float>> vectors, uint64_t space,
                  std::string_view source) {
  {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement upsert, conn.prepare_cached(kUpsertDocSql));
    TESS_TRY(upsert.bind_all(doc.id, kb_id, doc.name, doc.path_text, doc.doc_type, doc.size_bytes,
                             source, doc.now, doc.fingerprint));
    TESS_TRY(upsert.run());
  }
  if (conn.changes() == 0) {
    return Error::coded("doc_id_conflict",
                        "document id " + doc.id + " belongs to another knowledge base");
  }
  {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement del,
                          conn.prepare_cached("DELETE FROM chunks WHERE doc_id = ?1"));
    TESS_TRY(del.bind_all(doc.id));
    TESS_TRY(del.run());
  }
  {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement del,
                          conn.prepare_cached("DELETE FROM pages WHERE doc_id = ?1"));
    TESS_TRY(del.bind_all(doc.id));
    TESS_TRY(del.run());
  }
  {
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement insert,
        conn.prepare_cached("INSERT INTO pages(doc_id, page, ord, text) VALUES(?1,?2,?3,?4)"));
    for (size_t ord = 0; ord < pages.size(); ++ord) {
      TESS_TRY(insert.reset());
      TESS_TRY(insert.bind_all(doc.id, static_cast<int64_t>(pages[ord].page),
                               static_cast<int64_t>(ord), pages[ord].text));
      TESS_TRY(insert.run());
    }
  }
  {
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement chunk_insert,
        conn.prepare_cached(
            "INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at)\n"
            "                 VALUES(?1,?2,?3,?4,?5,?6,?7,?8)"));
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement vector_insert,
        conn.prepare_cached("INSERT OR REPLACE INTO vectors(chunk_id, kb_id, dim, vec, space)\n"
                            "                 VALUES(?1,?2,?3,?4,?5)"));
    const int64_t space_bits = static_cast<int64_t>(space);
    for (size_t i = 0; i < chunks.size(); ++i) {
      const text::TextChunk& chunk = chunks[i];
      const std::string id = chunk_id(doc.id, i);
      TESS_TRY(chunk_insert.reset());
      TESS_TRY(chunk_insert.bind_all(
          id, doc.id, kb_id, static_cast<int64_t>(chunk.page), static_cast<int64_t>(chunk.ord),
          chunk.text, static_cast<int64_t>(text::estimate_tokens_cjk(chunk.text)), doc.now));
      TESS_TRY(chunk_insert.run());
      if (i < vectors.size()) {
        const std::vector<uint8_t> blob = vector_blob(vectors[i]);
        TESS_TRY(vector_insert.reset());
        TESS_TRY(vector_insert.bind_all(id, kb_id, static_cast<int64_t>(vectors[i].size()),
                                        sqlite::Blob(blob), space_bits));
        TESS_TRY(vector_insert.run());
      }
    }
  }
  TESS_ASSIGN_OR_RETURN(sqlite::Statement touch,
                        conn.prepare_cached("UPDATE kbs SET updated_at = ?1 WHERE id = ?2"));
  TESS_TRY(touch.bind_all(doc.now, kb_id));
  return touch.run();
}

}  // namespace

namespace {

Result<size_t> write_document(
    AppState& state, std::string_view kb_id, std::optional<std::string_view> doc_id,
    const std::filesystem::path& path, std::span<const parsing::PageText> pages,
    std::span<const text::TextChunk> chunks, std::span<const std::vector<float>> vectors,
    uint64_t space, std::string_view source, std::optional<std::string_view> fingerprint) {
  auto db = state.db.lock();
  sqlite::Connection& conn = *db;
  DocFacts doc;
  doc.id = doc_id ? std::string(*doc_id) : find_doc_id(conn, kb_id, path);
  // The stop test comes first: a document the user stopped reports that, even when it was
  // also deleted.
  if (indexing::index_stop_has(state.index_control, doc.id)) {
    return Error::text(std::string(kDocStopped));
  }
  if (is_tombstoned(conn, kb_id, path)) return Error::text(std::string(kDocDeleted));
  doc.path_text = path_text(path);
  doc.name = doc_name_of(path);
  doc.doc_type = parsing::doc_type_label(path);
  doc.fingerprint = fingerprint ? std::string(*fingerprint) : file_fingerprint(path);
  // The length the fingerprint was taken with: one look at the file for both.
  doc.size_bytes =
      doc.fingerprint.empty() ? file_size_or_zero(path) : fingerprint_size(doc.fingerprint);
  doc.now = now_iso();

  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
  // On any failure `tx` rolls the whole document back when it goes out of scope.
  TESS_TRY(write_rows(conn, kb_id, doc, pages, chunks, vectors, space, source));
  TESS_TRY(tx.commit());
  // Still under the lock: no guard query can see the new vectors with the old counts.
  retrieval::forget_space_counts(state.vector_cache, kb_id);
  return chunks.size();
}

}  // namespace

Result<size_t> write_parsed_document(AppState& state, std::string_view kb_id,
                                     const std::filesystem::path& path,
                                     std::span<const parsing::PageText> pages,
                                     std::span<const text::TextChunk> chunks,
                                     std::span<const std::vector<float>> vectors, uint64_t space,
                                     std::string_view source) {
  return write_document(state, kb_id, std::nullopt, path, pages, chunks, vectors, space, source,
                        std::nullopt);
}

Result<size_t> write_parsed_document(AppState& state, std::string_view kb_id,
                                     std::string_view doc_id, const std::filesystem::path& path,
                                     std::span<const parsing::PageText> pages,
                                     std::span<const text::TextChunk> chunks,
                                     std::span<const std::vector<float>> vectors, uint64_t space,
                                     std::string_view source, std::string_view fingerprint) {
  return write_document(state, kb_id, doc_id, path, pages, chunks, vectors, space, source,
                        fingerprint);
}

}  // namespace tess::store
