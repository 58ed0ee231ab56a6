// Identifiers of documents and chunks. A document id is "doc_" and 16 hex digits of the
// SHA-256 of its path text; when that plain id already belongs to another knowledge base,
// the digest also covers the knowledge-base id, so one folder mounted into two knowledge
// bases gives two rows. A row that exists keeps its id forever.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store {

// "doc_" + the first 8 bytes of SHA-256(path text), in lowercase hex.
std::string plain_doc_id(const std::filesystem::path& path);

// "doc_" + the first 8 bytes of SHA-256(kb_id, a zero byte, path text).
std::string salted_doc_id(std::string_view kb_id, const std::filesystem::path& path);

// The id of this knowledge base's row for the path; else the plain id, unless another
// knowledge base owns it, in which case the salted id. A failed lookup counts as no row.
// The caller holds the database lock; both lookups use the statement cache.
std::string find_doc_id(sqlite::Connection& conn, std::string_view kb_id,
                        const std::filesystem::path& path);

// The document id, "_c" and the chunk's position in the written list, at least four
// digits: doc_x_c0000, doc_x_c0042, doc_x_c12345.
std::string chunk_id(std::string_view doc_id, size_t position);

}  // namespace tess::store
