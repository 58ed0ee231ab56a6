/* The plain sides of the start-up benchmark, a program that opens the database named by its
   first argument with the SQLite C API and prints one line when done:
     plain_open_query <db>               runs the one query that answers kb_list (every knowledge
                                         base with its document and chunk counts), reads every row;
     plain_open_query <db> vectors <kb>  reads the knowledge base's vectors, as a user would load
                                         them: every id and every float into growing arrays. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int kb_list(sqlite3* db) {
  sqlite3_stmt* stmt = NULL;
  const char* sql =
      "SELECT k.id, k.name, k.note, k.created_at, k.updated_at, k.watching, k.mounted_path, "
      "k.ignore_rules, (SELECT COUNT(*) FROM docs d WHERE d.kb_id=k.id), "
      "(SELECT COUNT(*) FROM chunks c WHERE c.kb_id=k.id) FROM kbs k ORDER BY k.created_at DESC";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) return -1;
  int rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
  sqlite3_finalize(stmt);
  return rows;
}

static int vectors(sqlite3* db, const char* kb) {
  sqlite3_stmt* stmt = NULL;
  if (sqlite3_prepare_v2(db, "SELECT chunk_id, vec FROM vectors WHERE kb_id = ?1", -1, &stmt,
                         NULL) != SQLITE_OK) {
    return -1;
  }
  sqlite3_bind_text(stmt, 1, kb, -1, SQLITE_STATIC);
  char** ids = NULL;
  float* values = NULL;
  size_t rows = 0, capacity = 0, used = 0, room = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const size_t n = (size_t)sqlite3_column_bytes(stmt, 1) / sizeof(float);
    if (rows == capacity) {
      capacity = capacity ? 2 * capacity : 1024;
      ids = realloc(ids, capacity * sizeof *ids);
    }
    if (used + n > room) {
      room = room ? 2 * room : 1024 * n;
      values = realloc(values, room * sizeof *values);
    }
    if (ids == NULL || values == NULL) return -1;
    ids[rows++] = strdup((const char*)sqlite3_column_text(stmt, 0));
    memcpy(values + used, sqlite3_column_blob(stmt, 1), n * sizeof(float));
    used += n;
  }
  sqlite3_finalize(stmt);
  /* Kept, as a loaded cache would be; the process's end frees them. */
  return (int)rows;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return 1;
  const int rows = argc == 2 ? kb_list(db) : vectors(db, argv[3]);
  sqlite3_close(db);
  if (rows < 0) return 1;
  printf("{\"rows\":%d}\n", rows);
  fflush(stdout);
  return 0;
}
