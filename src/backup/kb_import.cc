/*
 * Turns a backup file into a new knowledge base. kb_import_body reads and parses the file, checks
 * format and version, and calls restore under the database lock. restore validates references,
 * maps backup ids to new ones, and only then opens a transaction and inserts rows, resolving
 * references through those maps. That order matters: the at() lookups rely on validate having
 * accepted the manifest, and the sets of taken paths and ids must be read under the same lock as
 * the inserts.
 */
#include "backup/kb_import.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "backup/backup_format.h"
#include "base/fd.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "indexing/embed_config.h"
#include "retrieval/core/vector_cache.h"
#include "store/app_state.h"
#include "store/docs/doc_ids.h"
#include "wrap/crypto/base64.h"

namespace tess::backup {
namespace {

constexpr std::string_view kDefaultIgnoreRules =
    ".git,node_modules,.venv,venv,__pycache__,dist,build,target,.idea,.vscode,*.tmp,*.pyc,*.pyo,"
    "*.log,*.min.js,*.map,~$*,*.DS_Store";
constexpr std::string_view kDefaultKbName = "Restored knowledge base";

Error read_error(std::string_view detail) { return Error::coded("kb_import_read", detail); }
Error invalid(std::string_view detail) { return Error::coded("kb_import_invalid", detail); }

// The whole file as UTF-8 text, at most kMaxBackupFileBytes: the size is checked before the
// buffer is sized, and again while reading, since a file may grow.
Result<std::string> read_backup_file(std::string_view path) {
  Result<Fd> fd = open_regular_file(std::string(path));
  if (!fd.ok()) return read_error(fd.error().message());
  Result<std::string> read =
      read_all(fd->get(), kMaxBackupFileBytes, Error::text("the file is larger than 2 GiB"));
  if (!read.ok()) return read_error(read.error().message());
  std::string text = std::move(read).value();
  // Checked before parsing, so bad bytes are reported as a read error and not as malformed JSON.
  if (utf8_error_offset(text)) return read_error("stream did not contain valid UTF-8");
  return text;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The stored text unless it is blank, then the current time.
std::string text_or_now(const std::string& text) { return is_blank(text) ? now_iso() : text; }

// Runs a prepared statement again for another row. The reset must come before the binding, because
// SQLite refuses to bind to a statement that has been stepped and not reset. The first step that
// fails returns its error and the rest is skipped.
template <typename... Args>
Status run_row(sqlite::Statement& stmt, const Args&... args) {
  TESS_TRY(stmt.reset());
  TESS_TRY(stmt.bind_all(args...));
  return stmt.run();
}

// References are checked before anything is written, in this order.
Status validate(const BackupManifest& m) {
  std::unordered_set<std::string_view> doc_ids;
  for (const BackupDoc& doc : m.docs) {
    if (doc.id.empty()) return invalid("a document has an empty id");
    // Ids must be unique because restore keys its maps by them; a repeat would overwrite the first
    // document's new id and path.
    if (!doc_ids.insert(doc.id).second) return invalid("duplicate document id " + doc.id);
  }
  std::unordered_set<std::string_view> chunk_ids;
  for (const BackupChunk& chunk : m.chunks) {
    if (!doc_ids.contains(chunk.doc_id)) {
      return invalid("chunk " + chunk.id + " references unknown document " + chunk.doc_id);
    }
    if (!chunk_ids.insert(chunk.id).second) return invalid("duplicate chunk id " + chunk.id);
  }
  for (const BackupPage& page : m.pages) {
    if (!doc_ids.contains(page.doc_id)) {
      return invalid("page references unknown document " + page.doc_id);
    }
  }
  for (const BackupVector& vector : m.vectors) {
    if (!chunk_ids.contains(vector.chunk_id)) {
      return invalid("vector references unknown chunk " + vector.chunk_id);
    }
  }
  std::unordered_set<std::string_view> session_ids;
  // A repeated session id is not refused here, since the set absorbs it. restore then gives both
  // records the same new id, and the second insert fails on the unique key of sessions, which
  // undoes the import.
  for (const BackupSession& session : m.sessions) session_ids.insert(session.id);
  for (const BackupMessage& message : m.messages) {
    if (!session_ids.contains(message.session_id)) {
      return invalid("message references unknown session " + message.session_id);
    }
  }
  return ok_status();
}

// Where a backup document lands in this database; id is store::plain_doc_id of path, and
// map_documents keeps the two in step.
struct NewDoc {
  std::string id;
  std::string path;
};

// Paths and ids unique across the whole database and among this backup's documents.
std::unordered_map<std::string, NewDoc> map_documents(const BackupManifest& m,
                                                      std::string_view kb_id,
                                                      std::unordered_set<std::string>& paths,
                                                      std::unordered_set<std::string>& ids) {
  // The id is "kb_" and a UUID, so twelve characters are "kb_", the first eight hex digits and a
  // hyphen. A taken "/a.md" becomes, for example, "/a.md#imported-kb_1a2b3c4d--1".
  const std::string kb_prefix(kb_id.substr(0, 12));
  std::unordered_map<std::string, NewDoc> out;
  for (const BackupDoc& doc : m.docs) {
    std::string base = trimmed(doc.path);
    // A blank path gets one built from the new knowledge base id, so two imports of the same
    // backup do not compete for it.
    if (base.empty()) base = "restored/" + std::string(kb_id) + "/" + doc.name;
    std::string candidate = base;
    for (int64_t n = 1; paths.contains(candidate); ++n) {
      candidate = base + "#imported-" + kb_prefix + "-" + std::to_string(n);
    }
    std::string id = store::plain_doc_id(candidate);
    // A free path can still yield a taken id, since a row may hold an id that does not come from
    // its path. Here the counters pile up: "/p" becomes "/p#1", then "/p#1#2", and the id is
    // computed again each time so that it still matches the path.
    for (int64_t n = 1; ids.contains(id); ++n) {
      candidate += "#" + std::to_string(n);
      id = store::plain_doc_id(candidate);
    }
    // Recorded at once so the next document of this backup sees them as taken, and before the
    // moves below, which give both strings away.
    paths.insert(candidate);
    ids.insert(id);
    out[doc.id] = NewDoc{std::move(id), std::move(candidate)};
  }
  return out;
}

struct CurrentSpace {
  std::string signature;
  int64_t space = 0;
  int64_t width = 0;
};

CurrentSpace current_space(sqlite::Connection& conn) {
  const indexing::EmbedConfig config = indexing::read_embed_settings(conn);
  CurrentSpace out;
  out.signature = indexing::compute_embed_signature(config);
  out.space = indexing::space_to_column(indexing::space_fingerprint(out.signature));
  out.width = static_cast<int64_t>(indexing::expected_dim(config));
  return out;
}

// Steps 6 to 17 of the import, with the database lock held by the caller.
Result<KbImportResult> restore(sqlite::Connection& conn, const BackupManifest& m) {
  const CurrentSpace current = current_space(conn);
  TESS_TRY(validate(m));
  // Both sets cover the whole docs table, not one knowledge base. They stay true until the commit
  // because the caller holds the lock, and map_documents adds its own choices to them.
  TESS_ASSIGN_OR_RETURN(std::unordered_set<std::string> paths, existing_doc_paths(conn));
  TESS_ASSIGN_OR_RETURN(std::unordered_set<std::string> ids, existing_doc_ids(conn));

  KbImportResult result;
  result.kb_id = new_prefixed_id("kb");
  const std::string& kb_id = result.kb_id;
  result.name = trimmed(m.kb.name);
  if (result.name.empty()) result.name = kDefaultKbName;
  // Tested once: a third import of the same backup gets the same suffixed name.
  if (kb_name_taken(conn, result.name) > 0) result.name += " (restored)";
  // Only an absent time becomes the current one; a blank text is kept here, unlike the times that
  // go through text_or_now.
  const std::string kb_created = m.kb.created_at ? *m.kb.created_at : now_iso();
  const std::string kb_updated = m.kb.updated_at ? *m.kb.updated_at : now_iso();

  const std::unordered_map<std::string, NewDoc> docs = map_documents(m, kb_id, paths, ids);
  std::unordered_map<std::string, std::string> chunk_ids;
  std::unordered_map<std::string, size_t> chunk_counter;
  std::unordered_set<std::string> docs_with_chunks;
  for (const BackupChunk& chunk : m.chunks) {
    const std::string& doc_id = docs.at(chunk.doc_id).id;
    // A new document starts at 0, and the reference lets the increment below reach the map.
    // Numbers follow the order of chunks in the file, not their ord: chunks of documents A, B, A
    // become A 0, B 0, A 1.
    size_t& counter = chunk_counter[doc_id];
    chunk_ids[chunk.id] = store::chunk_id(doc_id, counter);
    ++counter;
    docs_with_chunks.insert(chunk.doc_id);
  }
  std::unordered_map<std::string, std::string> session_ids;
  for (const BackupSession& session : m.sessions) session_ids[session.id] = new_prefixed_id("ses");

  // Everything from here to the commit stands or falls together: an early return destroys tx
  // uncommitted, and the rows written so far are rolled back.
  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));

  // watching is the literal 0, so a restored knowledge base starts unwatched even when it carries
  // a mounted path.
  TESS_ASSIGN_OR_RETURN(sqlite::Statement kb_stmt,
                        conn.prepare("INSERT INTO kbs(id,name,note,created_at,updated_at,watching,"
                                     "mounted_path,ignore_rules) "
                                     "VALUES(?1,?2,?3,?4,?5,0,?6,?7)"));
  TESS_TRY(run_row(kb_stmt, kb_id, result.name, m.kb.note, kb_created, kb_updated,
                   m.kb.mounted_path,
                   m.kb.ignore_rules ? *m.kb.ignore_rules : std::string(kDefaultIgnoreRules)));

  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement doc_stmt,
      conn.prepare("INSERT INTO docs(id,kb_id,name,path,doc_type,size_bytes,status,progress,error,"
                   "source,updated_at,hash,searchable) "
                   "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)"));
  for (const BackupDoc& doc : m.docs) {
    const NewDoc& target = docs.at(doc.id);
    // A document counts as indexed exactly when the backup holds at least one chunk for it; no
    // status from the manifest is consulted. Status, progress, searchable and the choice of error
    // all derive from this flag, so they cannot disagree.
    const bool indexed = docs_with_chunks.contains(doc.id);
    std::optional<std::string> error;
    if (indexed) {
      error = keep_stale_error(doc.error);
    } else {
      error = non_blank_error(doc.error);
      if (!error) error = restored_without_index_error();
    }
    TESS_TRY(run_row(doc_stmt, target.id, kb_id, doc.name, target.path, doc.doc_type,
                     doc.size_bytes, indexed ? "indexed" : "failed", indexed ? 100.0 : 0.0, error,
                     kRestoredSource, text_or_now(doc.updated_at), doc.hash,
                     int64_t{indexed ? 1 : 0}));
    ++result.docs;
  }

  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement page_stmt,
      conn.prepare("INSERT INTO pages(doc_id,page,ord,text) VALUES(?1,?2,?3,?4)"));
  for (const BackupPage& page : m.pages) {
    TESS_TRY(run_row(page_stmt, docs.at(page.doc_id).id, page.page, page.ord, page.text));
  }

  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement chunk_stmt,
      conn.prepare("INSERT INTO chunks(id,doc_id,kb_id,page,ord,text,tokens,created_at) "
                   "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)"));
  for (const BackupChunk& chunk : m.chunks) {
    TESS_TRY(run_row(chunk_stmt, chunk_ids.at(chunk.id), docs.at(chunk.doc_id).id, kb_id,
                     chunk.page, chunk.ord, chunk.text, chunk.tokens, chunk.created_at));
    ++result.chunks;
  }

  // OR REPLACE lets a row that collides on a unique key take the place of the earlier one, where
  // the plain inserts of the other tables would end the import with an error.
  TESS_ASSIGN_OR_RETURN(sqlite::Statement vector_stmt,
                        conn.prepare("INSERT OR REPLACE INTO vectors(chunk_id,kb_id,dim,vec,space) "
                                     "VALUES(?1,?2,?3,?4,?5)"));
  for (const BackupVector& vector : m.vectors) {
    // Decoded inside the transaction, one vector at a time, so a single decoded copy is held; a
    // bad one still undoes the rows written before it.
    Result<std::vector<uint8_t>> bytes = crypto::base64_decode(vector.vec);
    if (!bytes.ok()) {
      return invalid("vector " + vector.chunk_id +
                     " is not valid base64: " + bytes.error().message());
    }
    // Compared by division: dim comes from the file and dim * 4 may overflow.
    const size_t size = bytes->size();
    // A value takes four bytes, so 1536 bytes match dim 384, while 1532 bytes give 383 and are
    // refused. The sign is tested first: the cast would turn -1 into a huge unsigned number, and
    // dim 0 with no bytes would otherwise match.
    if (vector.dim <= 0 || size % 4 != 0 || size / 4 != static_cast<uint64_t>(vector.dim)) {
      return invalid("vector " + vector.chunk_id + " declares dim " + std::to_string(vector.dim) +
                     " but carries " + std::to_string(size) + " bytes");
    }
    // Such a vector is still written, with its own space; it is counted once even when both space
    // and width differ.
    if (vector.space != current.space || vector.dim != current.width) ++result.foreign_vectors;
    TESS_TRY(run_row(vector_stmt, chunk_ids.at(vector.chunk_id), kb_id, vector.dim,
                     sqlite::Blob(*bytes), vector.space));
    ++result.vectors;
  }

  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement session_stmt,
      conn.prepare("INSERT INTO sessions(id,title,kb_id,created_at,updated_at,archived) "
                   "VALUES(?1,?2,?3,?4,?5,?6)"));
  for (const BackupSession& session : m.sessions) {
    TESS_TRY(run_row(session_stmt, session_ids.at(session.id), session.title, kb_id,
                     text_or_now(session.created_at), text_or_now(session.updated_at),
                     int64_t{session.archived ? 1 : 0}));
    ++result.sessions;
  }

  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement message_stmt,
      conn.prepare("INSERT INTO messages(id,session_id,role,content,evidence_json,trace_id,at,"
                   "latency_ms,tokens_in,tokens_out,failed,ord,degraded_reason) "
                   "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)"));
  for (const BackupMessage& message : m.messages) {
    // Nothing else in the restore refers to a message, so its new id is made on the spot and not
    // kept in a map, unlike a session's.
    TESS_TRY(run_row(message_stmt, new_prefixed_id("msg"), session_ids.at(message.session_id),
                     message.role, message.content, message.evidence_json, message.trace_id,
                     text_or_now(message.at), message.latency_ms, message.tokens_in,
                     message.tokens_out, int64_t{message.failed ? 1 : 0}, message.ord,
                     message.degraded_reason.value_or("")));
    ++result.messages;
  }

  TESS_TRY(tx.commit());

  result.version = m.version;
  result.legacy_format = m.version < 2;
  result.needs_rebuild = result.foreign_vectors > 0;
  result.embed_signature = current.signature;
  result.backup_embed_signature = m.embed_signature;
  return result;
}

// Collects the first column of a query. A failing step ends it with the database's error, whereas
// a value that cannot be read as text is passed over.
Result<std::unordered_set<std::string>> column_set(sqlite::Connection& conn, std::string_view sql) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare(sql));
  std::unordered_set<std::string> out;
  while (true) {
    TESS_ASSIGN_OR_RETURN(const bool more, stmt.step());
    if (!more) return out;
    Result<std::string> value = stmt.text(0);
    if (value.ok()) out.insert(std::move(value).value());
  }
}

}  // namespace

std::string new_prefixed_id(std::string_view prefix) {
  return std::string(prefix) + "_" + random_uuid();
}

// A failure to prepare, bind or step counts as zero, so a broken count leaves the name without its
// suffix and does not stop the import.
int64_t kb_name_taken(sqlite::Connection& conn, std::string_view name) {
  Result<sqlite::Statement> stmt = conn.prepare_cached("SELECT COUNT(*) FROM kbs WHERE name=?1");
  if (!stmt.ok() || !stmt->bind(1, name).ok()) return 0;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return 0;
  return stmt->int64(0).value_or(0);
}

Result<std::unordered_set<std::string>> existing_doc_paths(sqlite::Connection& conn) {
  return column_set(conn, "SELECT path FROM docs");
}

Result<std::unordered_set<std::string>> existing_doc_ids(sqlite::Connection& conn) {
  return column_set(conn, "SELECT id FROM docs");
}

std::optional<std::string> keep_stale_error(const std::optional<std::string>& error) {
  if (error && error->starts_with("stale:")) return error;
  return std::nullopt;
}

std::optional<std::string> non_blank_error(const std::optional<std::string>& error) {
  if (error && !is_blank(*error)) return error;
  return std::nullopt;
}

std::string restored_without_index_error() {
  return "restored_without_index: the backup contained no chunks for this document; re-import "
         "it to index";
}

Json kb_import_result_json(const KbImportResult& r) {
  Json out = Json::object();
  out["kbId"] = r.kb_id;
  out["name"] = r.name;
  out["version"] = r.version;
  out["legacyFormat"] = r.legacy_format;
  out["docs"] = r.docs;
  out["chunks"] = r.chunks;
  out["vectors"] = r.vectors;
  out["sessions"] = r.sessions;
  out["messages"] = r.messages;
  out["foreignVectors"] = r.foreign_vectors;
  out["needsRebuild"] = r.needs_rebuild;
  out["embedSignature"] = r.embed_signature;
  out["backupEmbedSignature"] =
      r.backup_embed_signature ? Json(*r.backup_embed_signature) : Json(nullptr);
  return out;
}

Result<KbImportResult> kb_import_body(store::AppState& state, std::string_view path) {
  TESS_ASSIGN_OR_RETURN(std::string text, read_backup_file(path));
  Result<BackupManifest> parsed = parse_backup_manifest(text);
  if (!parsed.ok()) return Error::coded("kb_import_json", parsed.error().message());
  // clear() could keep the buffer, which may be up to 2 GiB; swapping with an empty string lets it
  // go before the database work.
  std::string().swap(text);  // the records hold everything from here on
  const BackupManifest manifest = std::move(parsed).value();
  // An exact, case-sensitive match, tested before the version because a version number means
  // something only within this format.
  if (manifest.format != kBackupFormat) {
    return Error::coded("kb_import_format", "expected tessaloom-kb-backup, got " + manifest.format);
  }
  if (manifest.version != 1 && manifest.version != 2) {
    return Error::coded("kb_import_version", "unsupported backup version " +
                                                 std::to_string(manifest.version) +
                                                 " (this build reads versions 1 and 2)");
  }
  // The lambda bounds the life of the lock guard, which is released on return, so the cache below
  // is touched without the database lock. A poisoned lock returns its error here before restore
  // runs.
  Result<KbImportResult> result = [&]() -> Result<KbImportResult> {
    TESS_ASSIGN_OR_RETURN(auto db, state.db.lock_unpoisoned());
    return restore(*db, manifest);
  }();
  // Only a committed restore changes what searches may find.
  if (result.ok()) retrieval::invalidate_vector_cache(state.vector_cache);
  return result;
}

Result<Json> kb_import(store::AppState& state, std::string path) {
  TESS_ASSIGN_OR_RETURN(const KbImportResult result, kb_import_body(state, path));
  return kb_import_result_json(result);
}

}  // namespace tess::backup
