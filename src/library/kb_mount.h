// kb_mount: binds a folder to a knowledge base. It records the folder as the mounted path,
// starts or stops the folder watcher, enters every file the knowledge base's ignore rules
// let through (and that the user did not delete from it before) as a document row in
// 'indexing', and starts a "folder" index run over those files in the background. It
// answers at once with the number of files queued; the run reports with its events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "library/folder_watch.h"
#include "platform/shell.h"
#include "records/records.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::library {

// What a new document row of a mounted file records.
struct FileDocRecord {
  std::string id;          // this knowledge base's row for the path, else a new document id
  std::string name;        // the final component, "untitled" when it is not valid text
  std::string doc_type;    // "PDF", "MD", ...
  int64_t size_bytes = 0;  // 0 when the metadata cannot be read
  std::string path_text;   // the path, invalid units replaced by U+FFFD
};

// Never fails. The caller holds the database lock.
FileDocRecord path_to_doc_record(sqlite::Connection& conn, std::string_view kb_id,
                                 const std::filesystem::path& path);
// The same with the file's length already looked up.
FileDocRecord path_to_doc_record(sqlite::Connection& conn, std::string_view kb_id,
                                 const std::filesystem::path& path, int64_t size_bytes);

// "UPDATE kbs SET mounted_path=?1, watching=?2, updated_at=?3 WHERE id=?4". Locks itself.
Status set_kb_mount(store::AppState& state, const std::string& path, bool watch,
                    std::string_view kb_id);

// Inserts the rows that do not exist yet, one transaction for all; a row that cannot be
// inserted is passed over. Existing rows keep their state. Locks itself.
Status insert_folder_docs(store::AppState& state, std::span<const FileDocRecord> records,
                          std::string_view kb_id, std::string_view now);

// The `ImportResult` has only `queued` set: the number of files handed to the run. Errors:
// "kb_not_found: Knowledge base not found" (nothing changes and nothing starts),
// "not_a_directory: <path>", the watcher's start error (the mount stays recorded with
// watching 0, no row is written and no run starts), or the database's text.
Result<ImportResult> kb_mount(platform::Shell& shell, store::AppState& state, const std::string& id,
                              const std::string& path, bool watch);
Result<ImportResult> kb_mount_with(platform::Shell& shell, store::AppState& state,
                                   const std::string& id, const std::string& path, bool watch,
                                   const LibrarySeams& seams);

}  // namespace tess::library
