// The files of the data root that the plain file commands must never read or replace: the
// vault ("vault.key", "secrets.enc") and the database with its journal files. A page that
// can call file_read_text or save_file could otherwise read the vault key and every secret,
// or overwrite the live database.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tess::store {

// True for the file names "vault.key", "secrets.enc", "tessaloom.db", "tessaloom.db-wal",
// "tessaloom.db-shm" and "tessaloom.db-journal", compared exactly.
bool is_protected_file_name(std::string_view name);

// Refuses a path whose final name, or whose target after following symbolic links, has
// one of the protected names, with "file_protected: ...". The refusal does not depend on
// the folder, so it holds for any data root, including one moved or migrated.
Status check_not_protected(const std::filesystem::path& path);

}  // namespace tess::store
