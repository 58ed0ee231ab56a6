// The one way a parsed document enters the database: its row, pages, chunks and vectors
// replace the previous version in a single transaction, so a failure at any point leaves
// the previous version whole and searchable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "parsing/core/doc_kinds.h"
#include "store/app_state_fwd.h"
#include "text/chunk.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store {

// The plain-text errors returned before anything is written.
inline constexpr std::string_view kDocStopped = "doc_stopped";  // the id is in the stop set
inline constexpr std::string_view kDocDeleted = "doc_deleted";  // the path has a tombstone

// Locks `state.db` itself (a failure mark is ignored) and holds it from the id lookup to
// the commit; call it without the lock. The i-th vector belongs to the i-th chunk: chunks
// beyond the vectors get no vector row, vectors beyond the chunks are ignored. `space` is
// stored with the same 64 bits as a signed integer. A new row takes `source`; an existing
// row keeps its source, path and stop flag. A row that belongs to another knowledge base
// is never taken over ("doc_id_conflict: ..."). Returns the number of chunks written;
// on failure the engine's message and nothing changed.
Result<size_t> write_parsed_document(AppState& state, std::string_view kb_id,
                                     const std::filesystem::path& path,
                                     std::span<const parsing::PageText> pages,
                                     std::span<const text::TextChunk> chunks,
                                     std::span<const std::vector<float>> vectors, uint64_t space,
                                     std::string_view source);

// The index run's form: the document's id as the run looked it up when it started (the id its
// row was put into 'indexing' under), and the fingerprint stored in docs.hash given by the
// caller instead of read at write time: the run takes it before reading the file, so a file
// edited while it was being indexed reads as changed at the next folder run.
Result<size_t> write_parsed_document(AppState& state, std::string_view kb_id,
                                     std::string_view doc_id, const std::filesystem::path& path,
                                     std::span<const parsing::PageText> pages,
                                     std::span<const text::TextChunk> chunks,
                                     std::span<const std::vector<float>> vectors, uint64_t space,
                                     std::string_view source, std::string_view fingerprint);

// One document of write_parsed_documents; the views must stay valid for the call.
struct ParsedDocument {
  std::optional<std::string_view> doc_id;  // none: find_doc_id at the write
  const std::filesystem::path* path = nullptr;
  std::span<const parsing::PageText> pages;
  std::span<const text::TextChunk> chunks;
  std::span<const std::vector<float>> vectors;
  std::optional<std::string_view> fingerprint;  // none: read from the file at the write
};

// Writes several documents of the index run and answers for each, in order, what
// write_parsed_document would have answered had it been called for each in turn: the stop
// and tombstone refusals, the number of chunks written, or the failure of that document's
// own write. Locks `state.db` itself (a failure mark is ignored) and holds it throughout.
// The documents are written in one transaction, with one statement for all their chunks;
// when that fails it is rolled back and the documents are written again one by one, each in
// a transaction of its own, so that only a document whose own write fails fails.
std::vector<Result<size_t>> write_parsed_documents(AppState& state, std::string_view kb_id,
                                                   std::span<const ParsedDocument> docs,
                                                   uint64_t space, std::string_view source);

// The same for a caller that holds the database lock already and keeps it past the commit:
// `conn` is the locked connection of `state`. A document answered as written has committed
// by the return.
std::vector<Result<size_t>> write_parsed_documents(AppState& state, sqlite::Connection& conn,
                                                   std::string_view kb_id,
                                                   std::span<const ParsedDocument> docs,
                                                   uint64_t space, std::string_view source);

}  // namespace tess::store
