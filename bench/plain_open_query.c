/* The plain side of the start-up benchmark: a program that opens the database named by its
   argument with the SQLite C API, runs the one query that answers kb_list (every knowledge
   base with its document and chunk counts), reads every row and prints one line. */
#include <sqlite3.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return 1;
  sqlite3_stmt* stmt = NULL;
  const char* sql =
      "SELECT k.id, k.name, k.note, k.created_at, k.updated_at, k.watching, k.mounted_path, "
      "k.ignore_rules, (SELECT COUNT(*) FROM docs d WHERE d.kb_id=k.id), "
      "(SELECT COUNT(*) FROM chunks c WHERE c.kb_id=k.id) FROM kbs k ORDER BY k.created_at DESC";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) return 1;
  int rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  printf("{\"rows\":%d}\n", rows);
  fflush(stdout);
  return 0;
}
