#include "store/docs/doc_write.h"

#include <optional>
#include <string>
#include <utility>

#include "base/time.h"
#include "indexing/core/index_control.h"
#include "retrieval/core/vector_cache.h"
#include "store/app_state.h"
#include "store/docs/doc_ids.h"
#include "store/docs/internal/doc_rows_write.h"
#include "store/docs/tombstones.h"

namespace tess::store {
namespace {

using internal::DocChunks;
using internal::DocFacts;

// A document that passed the stop and tombstone tests, with what its row records.
struct Admitted {
  const ParsedDocument* doc = nullptr;
  DocFacts facts;
};

// The stop test comes first: a document the user stopped reports that, even when it was
// also deleted. The caller holds the lock.
std::optional<Error> refusal(AppState& state, sqlite::Connection& conn, std::string_view kb_id,
                             std::string_view doc_id, const std::filesystem::path& path) {
  if (indexing::index_stop_has(state.index_control, doc_id)) {
    return Error::text(std::string(kDocStopped));
  }
  if (is_tombstoned(conn, kb_id, path)) return Error::text(std::string(kDocDeleted));
  return std::nullopt;
}

// Every row of the documents in one transaction; on any failure `tx` rolls all of them back
// when it goes out of scope. The rows go
// in table by table: every document's row, the old chunks and pages out, the new pages,
// every chunk with one statement, then the vectors, which refer to their chunks.
Status write_together(sqlite::Connection& conn, std::string_view kb_id,
                      std::span<const Admitted> docs, uint64_t space, std::string_view source) {
  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
  std::vector<std::string_view> ids;
  ids.reserve(docs.size());
  for (const Admitted& admitted : docs) {
    TESS_TRY(internal::upsert_doc_row(conn, kb_id, admitted.facts, source));
    ids.push_back(admitted.facts.id);
  }
  TESS_TRY(internal::delete_old_rows(conn, ids));
  std::vector<DocChunks> chunks;
  chunks.reserve(docs.size());
  for (const Admitted& admitted : docs) {
    TESS_TRY(internal::insert_page_rows(conn, admitted.facts, admitted.doc->pages));
    chunks.push_back({&admitted.facts, admitted.doc->chunks});
  }
  TESS_TRY(internal::insert_chunk_rows(conn, kb_id, chunks));
  for (const Admitted& admitted : docs) {
    TESS_TRY(internal::insert_vector_rows(
        conn, kb_id, admitted.facts.id, admitted.doc->chunks.size(), admitted.doc->vectors, space));
  }
  TESS_TRY(internal::touch_kb(conn, kb_id, docs.back().facts.now));
  return tx.commit();
}

// The documents in order, the caller holding the lock: those refused as stopped or deleted
// answer so and are not written; the others are written together, or one by one when
// that fails. Each written one has committed.
std::vector<Result<size_t>> write_documents(AppState& state, sqlite::Connection& conn,
                                            std::string_view kb_id,
                                            std::span<const ParsedDocument> docs, uint64_t space,
                                            std::string_view source) {
  std::vector<Result<size_t>> results;
  results.reserve(docs.size());
  const std::string now = now_iso();
  std::vector<Admitted> admitted;
  std::vector<size_t> positions;
  for (size_t i = 0; i < docs.size(); ++i) {
    const ParsedDocument& doc = docs[i];
    std::string id = doc.doc_id ? std::string(*doc.doc_id) : find_doc_id(conn, kb_id, *doc.path);
    if (std::optional<Error> refused = refusal(state, conn, kb_id, id, *doc.path)) {
      results.emplace_back(std::move(*refused));
      continue;
    }
    results.emplace_back(doc.chunks.size());
    positions.push_back(i);
    admitted.push_back({&doc, internal::doc_facts(std::move(id), *doc.path, doc.fingerprint, now)});
  }
  bool any_written = false;
  Status together =
      admitted.empty() ? ok_status() : write_together(conn, kb_id, admitted, space, source);
  if (together.ok()) {
    any_written = !admitted.empty();
  } else if (admitted.size() == 1) {
    results[positions[0]] = std::move(together).error();
  } else {
    for (size_t k = 0; k < admitted.size(); ++k) {
      Status alone = write_together(conn, kb_id, std::span(&admitted[k], 1), space, source);
      if (alone.ok()) {
        any_written = true;
      } else {
        results[positions[k]] = std::move(alone).error();
      }
    }
  }
  // Still under the lock: no guard query can see the new vectors with the old counts.
  if (any_written) retrieval::forget_space_counts(state.vector_cache, kb_id);
  return results;
}

std::vector<Result<size_t>> write_documents(AppState& state, std::string_view kb_id,
                                            std::span<const ParsedDocument> docs, uint64_t space,
                                            std::string_view source) {
  auto db = state.db.lock();
  return write_documents(state, *db, kb_id, docs, space, source);
}

Result<size_t> write_one(AppState& state, std::string_view kb_id, const ParsedDocument& doc,
                         uint64_t space, std::string_view source) {
  return std::move(write_documents(state, kb_id, std::span(&doc, 1), space, source).front());
}

}  // namespace

Result<size_t> write_parsed_document(AppState& state, std::string_view kb_id,
                                     const std::filesystem::path& path,
                                     std::span<const parsing::PageText> pages,
                                     std::span<const text::TextChunk> chunks,
                                     std::span<const std::vector<float>> vectors, uint64_t space,
                                     std::string_view source) {
  const ParsedDocument doc{.doc_id = std::nullopt,
                           .path = &path,
                           .pages = pages,
                           .chunks = chunks,
                           .vectors = vectors,
                           .fingerprint = std::nullopt};
  return write_one(state, kb_id, doc, space, source);
}

Result<size_t> write_parsed_document(AppState& state, std::string_view kb_id,
                                     std::string_view doc_id, const std::filesystem::path& path,
                                     std::span<const parsing::PageText> pages,
                                     std::span<const text::TextChunk> chunks,
                                     std::span<const std::vector<float>> vectors, uint64_t space,
                                     std::string_view source, std::string_view fingerprint) {
  const ParsedDocument doc{.doc_id = doc_id,
                           .path = &path,
                           .pages = pages,
                           .chunks = chunks,
                           .vectors = vectors,
                           .fingerprint = fingerprint};
  return write_one(state, kb_id, doc, space, source);
}

std::vector<Result<size_t>> write_parsed_documents(AppState& state, std::string_view kb_id,
                                                   std::span<const ParsedDocument> docs,
                                                   uint64_t space, std::string_view source) {
  return write_documents(state, kb_id, docs, space, source);
}

std::vector<Result<size_t>> write_parsed_documents(AppState& state, sqlite::Connection& conn,
                                                   std::string_view kb_id,
                                                   std::span<const ParsedDocument> docs,
                                                   uint64_t space, std::string_view source) {
  return write_documents(state, conn, kb_id, docs, space, source);
}

}  // namespace tess::store
