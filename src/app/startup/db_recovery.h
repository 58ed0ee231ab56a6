// The files around the database that carry a damaged database across a restart: its
// fingerprint (length and modification time, for skipping the integrity check of a file
// that already passed), and the move of a damaged file with its "-wal" and "-shm"
// companions to "tessaloom.corrupt-<local time>-<uuid part>.db" beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace tess::app {

inline constexpr const char* kDatabaseFile = "tessaloom.db";
inline constexpr const char* kIntegrityOkFile = "integrity-ok.txt";
inline constexpr const char* kIntegrityFailedFile = "integrity-failed.txt";
inline constexpr const char* kStartupErrorFile = "startup-error.txt";

// "<length in bytes>:<modification time in whole nanoseconds since 1970>", both decimal.
// Nothing when the metadata cannot be read or the time lies before 1970.
std::optional<std::string> db_fingerprint(const std::filesystem::path& db_path);

// "tessaloom.corrupt-%Y%m%d-%H%M%S-<first 6 hex digits of a new UUID>.db" in local time.
std::string corrupt_backup_name();

// Moves the database to a backup name beside it, then its "-wal" and "-shm" companions to
// the same name with those suffixes (a companion that is missing or cannot be moved stays,
// without an error). Returns the backup path, or "backup_failed: <OS message>" when the
// database itself could not be moved, in which case nothing was moved.
Result<std::filesystem::path> backup_corrupt_db(const std::filesystem::path& db_path);

// Whether an SQLite primary result code says the file itself is damaged: not a database,
// or corrupt. Locks, permissions, a full disk and I/O errors are not damage.
bool sqlite_reports_damage(int code);

}  // namespace tess::app
