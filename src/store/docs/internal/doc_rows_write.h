// The statements of a document write, shared by the write of one document and the write of
// several together. Every function runs on a connection whose lock the caller holds, inside
// the caller's transaction; a failure is the engine's message and leaves rolling back to the
// caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "parsing/core/doc_kinds.h"
#include "text/chunk.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store::internal {

// What the docs row records of the document's file.
struct DocFacts {
  std::string id;
  std::string path_text;
  std::string name;
  std::string doc_type;
  int64_t size_bytes = 0;
  std::string fingerprint;
  std::string now;
};

// The fingerprint, when not given, is read from the file now; the size is the one the
// fingerprint records, so the file is looked at once for both.
DocFacts doc_facts(std::string id, const std::filesystem::path& path,
                   std::optional<std::string_view> fingerprint, std::string now);

// Upserts the docs row; "doc_id_conflict: ..." when the id belongs to another knowledge base.
Status upsert_doc_row(sqlite::Connection& conn, std::string_view kb_id, const DocFacts& doc,
                      std::string_view source);

// Removes the old chunks (with their vectors and keyword-index entries) and then the old
// pages of the documents, with one statement each for all of them.
Status delete_old_rows(sqlite::Connection& conn, std::span<const std::string_view> doc_ids);

// Inserts the pages in list order, ord being the position in the list.
Status insert_page_rows(sqlite::Connection& conn, const DocFacts& doc,
                        std::span<const parsing::PageText> pages);

// The chunks of one document, for insert_chunk_rows.
struct DocChunks {
  const DocFacts* doc = nullptr;
  std::span<const text::TextChunk> chunks;
};

// Inserts the chunk rows of the documents in the order given, each one's chunks in list
// order (the chunk at position i gets chunk_id(doc id, i)), with a single INSERT into
// chunks. The keyword index stores the terms it holds as a new segment of the index at the
// start of every statement of an open transaction that may need undoing on its own, and
// each chunk insert is one (its trigger writes the index); one INSERT for all of them makes
// that one segment for all of them instead of one per chunk, and leaves less to merge later.
// The rows pass through a table of the connection's temporary database, which has no
// triggers; it is empty again when this returns.
Status insert_chunk_rows(sqlite::Connection& conn, std::string_view kb_id,
                         std::span<const DocChunks> docs);

// The vector of each of the first `chunk_count` chunks that has one.
Status insert_vector_rows(sqlite::Connection& conn, std::string_view kb_id, std::string_view doc_id,
                          size_t chunk_count, std::span<const std::vector<float>> vectors,
                          uint64_t space);

Status touch_kb(sqlite::Connection& conn, std::string_view kb_id, std::string_view now);

}  // namespace tess::store::internal
