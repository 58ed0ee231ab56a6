/*
 * Keeps one row per knowledge base and path in doc_tombstones and filters path lists against it.
 * Both filters first ask whether the knowledge base has any row at all, and only then look up each
 * path. The run filter also changes the table: a path it revives loses its row, unless that row is
 * at least as new as the request. Lookups match the text that path_text makes of a path, so rows
 * must be stored in that same form.
 */
#include "store/docs/tombstones.h"

#include <optional>
#include <utility>

#include "base/path_text.h"
#include "base/time.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::store {

bool is_tombstoned(sqlite::Connection& conn, std::string_view kb_id,
                   const std::filesystem::path& path) {
  // EXISTS yields one row holding 0 or 1, so a missing tombstone is read from the value, not from
  // an absent row.
  auto stmt =
      conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM doc_tombstones WHERE kb_id=?1 AND path=?2)");
  if (!stmt.ok() || !stmt->bind_all(kb_id, path_text(path)).ok()) return false;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return false;
  Result<int64_t> exists = stmt->int64(0);
  return exists.ok() && *exists != 0;
}

// The text is stored as given; it has to equal path_text of the path or the lookups and the delete
// will miss it. Deleting a path again moves its time forward, which tombstoned_since relies on.
Status put_tombstone(sqlite::Connection& conn, std::string_view kb_id, std::string_view path_text) {
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement stmt,
      conn.prepare("INSERT INTO doc_tombstones(kb_id, path, at) VALUES(?1, ?2, ?3)\n"
                   "         ON CONFLICT(kb_id, path) DO UPDATE SET at=excluded.at"));
  TESS_TRY(stmt.bind_all(kb_id, path_text, now_iso()));
  return stmt.run();
}

void remove_tombstone(sqlite::Connection& conn, std::string_view kb_id,
                      const std::filesystem::path& path) {
  auto stmt = conn.prepare("DELETE FROM doc_tombstones WHERE kb_id=?1 AND path=?2");
  if (!stmt.ok() || !stmt->bind_all(kb_id, path_text(path)).ok()) return;
  (void)stmt->run();
}

namespace {

// Whether the knowledge base has any tombstone; true when the query fails, so that the
// callers go on to look path by path. A mount or a run brings thousands of paths, most often
// into a knowledge base without one: one look instead of one per path.
bool has_tombstones(sqlite::Connection& conn, std::string_view kb_id) {
  auto stmt = conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM doc_tombstones WHERE kb_id=?1)");
  if (!stmt.ok() || !stmt->bind_all(kb_id).ok()) return true;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return true;
  // A failed read falls back to 1, keeping the rule that errors lead to the per-path check.
  return stmt->int64(0).value_or(1) != 0;
}

}  // namespace

std::vector<std::filesystem::path> drop_tombstoned_paths(sqlite::Connection& conn,
                                                         std::string_view kb_id,
                                                         std::vector<std::filesystem::path> paths) {
  if (!has_tombstones(conn, kb_id)) return paths;
  std::vector<std::filesystem::path> kept;
  kept.reserve(paths.size());
  for (std::filesystem::path& path : paths) {
    if (!is_tombstoned(conn, kb_id, path)) kept.push_back(std::move(path));
  }
  return kept;
}

namespace {

// True when the path's tombstone was set at or after `requested_at`; false on any failure.
bool tombstoned_since(sqlite::Connection& conn, std::string_view kb_id,
                      const std::filesystem::path& path, std::string_view requested_at) {
  // julianday() reads the offset of both texts, so the comparison holds across zones.
  auto stmt = conn.prepare_cached(
      "SELECT julianday(at) >= julianday(?3) FROM doc_tombstones WHERE kb_id=?1 AND path=?2");
  if (!stmt.ok() || !stmt->bind_all(kb_id, path_text(path), requested_at).ok()) return false;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return false;
  // The comparison is NULL when either time cannot be parsed, which arrives as an empty optional
  // and counts as older. Equal moments count as since: a tombstone at 10:00+02:00 against a
  // request at 08:00Z gives 1.
  Result<std::optional<int64_t>> newer = stmt->optional_int64(0);
  return newer.ok() && newer->value_or(0) != 0;
}

RunPaths filter_for_run(sqlite::Connection& conn, std::string_view kb_id, std::string_view source,
                        bool explicit_run, std::vector<std::filesystem::path> paths,
                        std::optional<std::string_view> requested_at) {
  // Either condition is enough to revive a path; the request time can still veto it below.
  const bool revives = explicit_run || source == "upload";
  RunPaths out;
  if (!has_tombstones(conn, kb_id)) {
    out.paths = std::move(paths);
    return out;
  }
  out.paths.reserve(paths.size());
  for (std::filesystem::path& path : paths) {
    // For an upload requested at 12:00, a path without a tombstone passes, one deleted at 11:00 is
    // revived, and one deleted at 12:05 is skipped with its tombstone left in place.
    if (!is_tombstoned(conn, kb_id, path)) {
      out.paths.push_back(std::move(path));
    } else if (revives && !(requested_at && tombstoned_since(conn, kb_id, path, *requested_at))) {
      // The path is kept even if this delete fails, since remove_tombstone reports nothing.
      remove_tombstone(conn, kb_id, path);
      out.paths.push_back(std::move(path));
    } else {
      ++out.skipped;
    }
  }
  return out;
}

}  // namespace

RunPaths filter_tombstoned_for_run(sqlite::Connection& conn, std::string_view kb_id,
                                   std::string_view source, bool explicit_run,
                                   std::vector<std::filesystem::path> paths) {
  // Without a request time no tombstone is too new, so a reviving run clears each one it meets.
  return filter_for_run(conn, kb_id, source, explicit_run, std::move(paths), std::nullopt);
}

RunPaths filter_tombstoned_for_run(sqlite::Connection& conn, std::string_view kb_id,
                                   std::string_view source, bool explicit_run,
                                   std::vector<std::filesystem::path> paths,
                                   std::string_view requested_at) {
  return filter_for_run(conn, kb_id, source, explicit_run, std::move(paths), requested_at);
}

}  // namespace tess::store
