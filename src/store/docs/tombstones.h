// Tombstones: the paths the user deleted from a knowledge base. While a path has one, a
// document write refuses it ("doc_deleted") and mounts, watchers and folder runs leave it
// out; an upload or an explicit retry/re-index of the path removes it again. Every
// function here runs on a connection whose lock the caller holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store {

// A failed lookup counts as no tombstone.
bool is_tombstoned(sqlite::Connection& conn, std::string_view kb_id,
                   const std::filesystem::path& path);
// Inserts the tombstone or refreshes its time; the engine's message on failure.
Status put_tombstone(sqlite::Connection& conn, std::string_view kb_id, std::string_view path_text);
// Errors are ignored: a tombstone that stays only keeps a folder run from the path.
void remove_tombstone(sqlite::Connection& conn, std::string_view kb_id,
                      const std::filesystem::path& path);

// The paths without a tombstone, in their order (the mount's filter).
std::vector<std::filesystem::path> drop_tombstoned_paths(sqlite::Connection& conn,
                                                         std::string_view kb_id,
                                                         std::vector<std::filesystem::path> paths);

struct RunPaths {
  std::vector<std::filesystem::path> paths;
  int64_t skipped = 0;  // tombstoned paths that were dropped
};

// The filter an index run applies before it starts: a tombstoned path is dropped and
// counted as skipped, except in an upload run or an explicit one (retry, re-index), which
// keeps it and removes its tombstone. Order is kept.
RunPaths filter_tombstoned_for_run(sqlite::Connection& conn, std::string_view kb_id,
                                   std::string_view source, bool explicit_run,
                                   std::vector<std::filesystem::path> paths);

// The same for a run asked for at `requested_at` (a now_iso() text) that may have waited for
// the run lock: a tombstone set at or after that moment is a deletion made while the run was
// queued, so it filters its path (counted as skipped) even in an upload or explicit run, and
// stays. A time that cannot be compared counts as older.
RunPaths filter_tombstoned_for_run(sqlite::Connection& conn, std::string_view kb_id,
                                   std::string_view source, bool explicit_run,
                                   std::vector<std::filesystem::path> paths,
                                   std::string_view requested_at);

}  // namespace tess::store
