// The knowledge-base import: reads a backup file, validates it, and restores it as a new
// knowledge base under fresh identifiers in one transaction, so a failed import leaves the
// database as it was. Existing rows never change; restored documents get paths and ids
// unique across the whole database and the source kRestoredSource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::backup {

// The `source` of every restored document. Paths named inside a backup file came from
// another installation, not from the user's choice here, so the knowledge-base delete
// never removes their files (it removes only "upload" and "folder" documents).
inline constexpr std::string_view kRestoredSource = "restored";

// The largest backup file read; a larger one is refused before it is loaded.
inline constexpr uint64_t kMaxBackupFileBytes = uint64_t{2} << 30;

struct KbImportResult {
  std::string kb_id;
  std::string name;
  uint32_t version = 0;
  bool legacy_format = false;  // version below 2
  int64_t docs = 0;
  int64_t chunks = 0;
  int64_t vectors = 0;  // vector rows written, one per backup vector
  int64_t sessions = 0;
  int64_t messages = 0;
  // Vectors of another space or width than the current embedding configuration's.
  int64_t foreign_vectors = 0;
  bool needs_rebuild = false;
  std::string embed_signature;                        // the current signature
  std::optional<std::string> backup_embed_signature;  // the backup's, if it had one
};

// {backupEmbedSignature, chunks, docs, embedSignature, foreignVectors, kbId, legacyFormat,
// messages, name, needsRebuild, sessions, vectors, version}, keys in ascending byte order.
Json kb_import_result_json(const KbImportResult& result);

// Restores the backup file at `path`. The database lock is held from the first database
// read to the commit; the vector cache is cleared after it is released. Errors (the code
// before the first colon): "kb_import_read: ...", "kb_import_json: ...", "kb_import_format:
// ...", "kb_import_version: ...", "poisoned lock: another task failed inside",
// "kb_import_invalid: ...", or the database's message (the transaction rolled back).
Result<KbImportResult> kb_import_body(store::AppState& state, std::string_view path);

// The command: the result as its JSON object, or the error text unchanged.
Result<Json> kb_import(store::AppState& state, std::string path);

// Helpers of the import, exposed for tests.

// The prefix, "_" and a fresh random UUID (36 characters with hyphens).
std::string new_prefixed_id(std::string_view prefix);
// The number of knowledge bases with exactly this name; 0 when the count fails.
int64_t kb_name_taken(sqlite::Connection& conn, std::string_view name);
// Every path / id of the docs table; unreadable rows are skipped. Errors: the database's.
Result<std::unordered_set<std::string>> existing_doc_paths(sqlite::Connection& conn);
Result<std::unordered_set<std::string>> existing_doc_ids(sqlite::Connection& conn);
// An error kept on a document with chunks: only one starting "stale:".
std::optional<std::string> keep_stale_error(const std::optional<std::string>& error);
// An error kept on a document without chunks: any that is not blank, untrimmed.
std::optional<std::string> non_blank_error(const std::optional<std::string>& error);
// The error of a restored document that had no chunks.
std::string restored_without_index_error();

}  // namespace tess::backup
