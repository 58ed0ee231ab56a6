#include "store/db/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "store/db/keyword_index.h"
#include "store/db/schema.h"
#include "store/db/upgrades.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::store {

namespace {

// SQLite creates a database with the umask's mode (0644, or 0666 under umask 000), and its
// "-wal" and "-shm" files copy the database's mode. The file is made (or narrowed to)
// owner-only before SQLite opens it, so all three are. An existing file is narrowed by its
// name, never opened: closing any descriptor of a file drops every POSIX lock this process
// holds on it, and the connections already open (the main one, while the integrity check or
// the keyword-index build opens its own) would lose theirs, so another process's connection
// could delete the live write-ahead log. An in-memory or URI name is left to SQLite; a file
// that cannot be made here gets SQLite's own error below.
void make_owner_only(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A new file: no connection can hold a lock on it yet.
    Fd created(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return;
  }
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      (void)::chmod(file.c_str(), st.st_mode & 0700);
    }
  }
}

}  // namespace

Result<sqlite::Connection> open_connection(const std::string& path) {
  make_owner_only(path);
  TESS_ASSIGN_OR_RETURN(sqlite::Connection conn, sqlite::Connection::open(path));
  // Foreign keys and the busy timeout are per connection, so every connection sets them.
  // On failure `conn` is closed on return.
  TESS_TRY(conn.exec("PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000; PRAGMA foreign_keys=ON;"));
  return conn;
}

Status prepare_database(sqlite::Connection& conn) {
  TESS_TRY(run_schema_pragmas(conn));
  // The rest in one write transaction: on a current file each statement only reads the layout,
  // and one lock serves them all instead of one taken and dropped per statement. A failed step
  // still keeps what the steps before it did, so the next open repeats only what is missing.
  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
  Status steps = run_schema_batch(conn);
  if (steps.ok()) steps = run_upgrade_steps(conn);
  if (!steps.ok()) {
    // Fails harmlessly when the engine has already rolled the transaction back.
    (void)tx.commit();
    return steps;
  }
  seed_embed_signature(conn);
  ensure_fts_index(conn);
  return tx.commit();
}

Result<sqlite::Connection> open_database(const std::string& path) {
  TESS_ASSIGN_OR_RETURN(sqlite::Connection conn, open_connection(path));
  TESS_TRY(prepare_database(conn));
  return conn;
}

}  // namespace tess::store
