/*
 * Builds a corpus database at most once per chunk count as long as the finished file stays in
 * place. corpus_home looks for that file and, when it is absent, has build fill a scratch folder
 * that a rename then turns into the data root. corpus_db goes through corpus_home, so merely
 * asking for the path can set off a whole build.
 */
#include "bench_corpus.h"

#include <string>

#include "retrieval/testing/corpus.h"
#include "store/db/database.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::bench {
namespace {

namespace fs = std::filesystem;

Status build(const fs::path& file, size_t chunks) {
  TESS_ASSIGN_OR_RETURN(sqlite::Connection conn, store::open_database(file.string()));
  TESS_TRY(conn.exec("PRAGMA synchronous=OFF"));
  TESS_TRY(retrieval::testing::write_corpus(conn, {.kb_id = std::string(kCorpusKb),
                                                   .chunks = chunks,
                                                   .dim = kCorpusDim,
                                                   .keyword_index_ready = true}));
  // Moves the logged pages into the main file, because corpus_home deletes the -wal and -shm files
  // before the rename.
  return conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

fs::path corpus_home(size_t chunks) {
  const fs::path home = fs::path(TESS_BENCH_CACHE_DIR) / ("corpus-" + std::to_string(chunks));
  const fs::path root = home / "Tessaloom";
  if (fs::exists(root / "tessaloom.db")) return home;
  // Built under another name and renamed, so an interrupted build is never taken for one.
  const fs::path part = home / "part";
  std::error_code ec;
  fs::remove_all(part, ec);
  fs::create_directories(part);
  if (!build(part / "tessaloom.db", chunks).ok()) return {};
  for (const char* suffix : {"-wal", "-shm"})
    fs::remove(part / ("tessaloom.db" + std::string(suffix)), ec);
  fs::rename(part, root, ec);
  return ec ? fs::path() : home;
}

fs::path corpus_db(size_t chunks) {
  const fs::path home = corpus_home(chunks);
  return home.empty() ? fs::path() : home / "Tessaloom" / "tessaloom.db";
}

}  // namespace tess::bench
