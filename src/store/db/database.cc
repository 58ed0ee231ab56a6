#include "store/db/database.h"

#include "store/db/keyword_index.h"
#include "store/db/schema.h"
#include "store/db/upgrades.h"

namespace tess::store {

Result<sqlite::Connection> open_connection(const std::string& path) {
  TESS_ASSIGN_OR_RETURN(sqlite::Connection conn, sqlite::Connection::open(path));
  // Foreign keys and the busy timeout are per connection, so every connection sets them.
  // On failure `conn` is closed on return.
  TESS_TRY(conn.exec("PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000; PRAGMA foreign_keys=ON;"));
  return conn;
}

Status prepare_database(sqlite::Connection& conn) {
  TESS_TRY(run_schema_batch(conn));
  TESS_TRY(run_upgrade_steps(conn));
  seed_embed_signature(conn);
  ensure_fts_index(conn);
  return ok_status();
}

Result<sqlite::Connection> open_database(const std::string& path) {
  TESS_ASSIGN_OR_RETURN(sqlite::Connection conn, open_connection(path));
  TESS_TRY(prepare_database(conn));
  return conn;
}

}  // namespace tess::store
