// The database step of the setup sequence: open "tessaloom.db" in the data root, and when
// the previous run's integrity check left its failure marker or the file is damaged, move
// it aside and start over with an empty database, keeping a notice for the interface. A
// database that cannot be opened for any other reason (locked, no permission, a full disk,
// a failed upgrade) is never moved: start-up ends with the fatal text instead.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup/db_recovery.h"
#include "base/error.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::app {

struct OpenedDatabase {
  sqlite::Connection conn;
  // The text for "db_recovery_notice" when this start moved the database aside.
  std::optional<std::string> recovery_notice;
};

using BackupRoutine = std::function<Result<std::filesystem::path>(const std::filesystem::path&)>;

// Opens (and when needed recovers) the database of `data_root`. On a fatal outcome it has
// already written "startup: <text>" to standard error and the text to "startup-error.txt"
// in the data root; the error is that text. `backup` moves a damaged file aside.
Result<OpenedDatabase> open_app_database(const std::filesystem::path& data_root,
                                         const BackupRoutine& backup = backup_corrupt_db);

// After an open failed: whether the file itself is damaged, asked on a fresh connection
// that runs none of the store's statements (no pragma, no schema, no upgrade). SQLite must
// find it not a database or corrupt, or its quick check must report a problem; a file it
// cannot read for another reason (a lock among them) is not called damaged.
bool database_is_damaged(const std::filesystem::path& db_path);

// True when SQLite could only answer "file is not a database": the file is not empty, does
// not begin with SQLite's header, and no write-ahead log beside it could supply its first
// page (there is none, or it lacks the log's magic number). Such a file is moved aside
// without an open, because a failed open deletes the companions it cannot read.
bool header_rules_out_database(const std::filesystem::path& db_path);

// The full fatal text: the message, the database location and what the user can do.
std::string fatal_database_text(std::string_view message, const std::filesystem::path& db_path);

}  // namespace tess::app
