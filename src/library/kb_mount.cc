/*
 * Binds a folder to a knowledge base and queues its documents. The order in kb_mount_with matters:
 * the knowledge base and the folder are checked first, the files are then listed and filtered, the
 * mount is recorded, the watcher is started or stopped, and only then are rows written and the
 * background run spawned. A failed step returns at once, so the later ones do not happen. The
 * database lock is taken in several short stretches, because the helpers lock for themselves and
 * must be called without it.
 */
#include "library/kb_mount.h"

#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/time.h"
#include "library/core/folder_walk.h"
#include "library/index_commands.h"
#include "library/scan_commands.h"
#include "parsing/core/doc_kinds.h"
#include "store/app_state.h"
#include "store/docs/doc_ids.h"
#include "store/docs/file_facts.h"
#include "store/docs/tombstones.h"
#include "store/own_files.h"

namespace tess::library {
namespace {

// The conflict clause makes a repeated mount harmless: a row whose id is already there keeps its
// status, progress and hash instead of falling back to 'indexing' with an empty hash.
constexpr std::string_view kInsertFolderDocSql =
    "INSERT INTO docs(id, kb_id, name, path, doc_type, size_bytes, status, progress, error, "
    "source, updated_at, hash, searchable)\n"
    "                     VALUES(?1,?2,?3,?4,?5,?6,'indexing',0,NULL,'folder',?7,'',0)\n"
    "                     ON CONFLICT(id) DO NOTHING";

// An unknown id would otherwise mount nothing yet answer as a mount: say so instead.
Status require_kb(store::AppState& state, const std::string& id) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        db->prepare("SELECT EXISTS(SELECT 1 FROM kbs WHERE id=?1)"));
  TESS_TRY(stmt.bind_all(id));
  TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
  int64_t exists = 0;
  if (row) {
    TESS_ASSIGN_OR_RETURN(exists, stmt.int64(0));
  }
  if (exists == 0) return Error::coded("kb_not_found", "Knowledge base not found");
  return ok_status();
}

}  // namespace

FileDocRecord path_to_doc_record(sqlite::Connection& conn, std::string_view kb_id,
                                 const std::filesystem::path& path) {
  return path_to_doc_record(conn, kb_id, path, store::file_size_or_zero(path));
}

FileDocRecord path_to_doc_record(sqlite::Connection& conn, std::string_view kb_id,
                                 const std::filesystem::path& path, int64_t size_bytes) {
  return FileDocRecord{
      .id = store::find_doc_id(conn, kb_id, path),
      .name = store::doc_name_of(path),
      .doc_type = parsing::doc_type_label(path),
      .size_bytes = size_bytes,
      .path_text = path_text(path),
  };
}

Status set_kb_mount(store::AppState& state, const std::string& path, bool watch,
                    std::string_view kb_id) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement stmt,
      db->prepare("UPDATE kbs SET mounted_path=?1, watching=?2, updated_at=?3 WHERE id=?4"));
  TESS_TRY(stmt.bind_all(path, int64_t{watch ? 1 : 0}, now_iso(), kb_id));
  return stmt.run();
}

Status insert_folder_docs(store::AppState& state, std::span<const FileDocRecord> records,
                          std::string_view kb_id, std::string_view now) {
  auto db = state.db.lock();
  sqlite::Connection& conn = *db;
  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
  // Prepared once and used for every record. Each round resets it before binding, since SQLite
  // refuses new values on a statement that has been stepped and not reset.
  TESS_ASSIGN_OR_RETURN(sqlite::Statement insert, conn.prepare_cached(kInsertFolderDocSql));
  for (const FileDocRecord& r : records) {
    // A row that cannot go in (its knowledge base vanished, say) is passed over.
    if (!insert.reset().ok()) continue;
    if (!insert.bind_all(r.id, kb_id, r.name, r.path_text, r.doc_type, r.size_bytes, now).ok()) {
      continue;
    }
    (void)insert.run();
  }
  // Unlike a single bad row, a failed commit loses the whole list, so it is reported to the
  // caller.
  return tx.commit();
}

Result<ImportResult> kb_mount_with(platform::Shell& shell, store::AppState& state,
                                   const std::string& id, const std::string& path, bool watch,
                                   const LibrarySeams& seams) {
  // This has to be asked outright: read_mount_rules answers an unknown id with the default rules
  // and would not notice it.
  TESS_TRY(require_kb(state, id));
  const MountRules rules = read_mount_rules(state, id, path);
  if (!rules.is_dir) return Error::coded("not_a_directory", path);

  // The walk runs without any lock.
  std::vector<std::filesystem::path> files = collect_mount_files(path, rules.rules);
  {
    // The block ends the lock before set_kb_mount, which takes it again.
    auto db = state.db.lock();
    files = store::drop_tombstoned_paths(*db, id, std::move(files));
  }
  // A folder that holds the data root lists the program's own files too. The look that
  // tells gives each file's length for its row.
  store::DataRootFiles own_files(state.data_dir);
  // The two lists grow in step: sizes[i] is the length of kept[i]. With files a, own, b they end
  // as {a, b} and the lengths of a and b. The row loop and the index run both rely on this
  // pairing.
  std::vector<std::filesystem::path> kept;
  std::vector<int64_t> sizes;
  kept.reserve(files.size());
  sizes.reserve(files.size());
  for (std::filesystem::path& file : files) {
    const store::DataRootFiles::Look look = own_files.look_at(file);
    if (look.own) continue;
    kept.push_back(std::move(file));
    sizes.push_back(look.size);
  }
  files = std::move(kept);

  // Everything that can refuse the folder comes before this write, so a wrong path leaves an
  // earlier mount as it was.
  TESS_TRY(set_kb_mount(state, path, watch, id));
  if (watch) {
    Status started = start_folder_watch(shell, state, id, path, rules.rules, seams);
    // The row already says watching 1 here, so it is set back before the error goes out. The start
    // error is the one returned, even if that clearing fails too.
    if (!started.ok()) {
      (void)clear_kb_watching(state, id);
      return std::move(started).error();
    }
  } else {
    stop_folder_watch(state, id);
  }

  std::vector<FileDocRecord> records;
  records.reserve(files.size());
  {
    auto db = state.db.lock();
    // Two lookups a file: in one read transaction rather than one each.
    Result<sqlite::ReadTransaction> read = sqlite::ReadTransaction::begin(*db);
    // The loop does not depend on the transaction having begun; without it each lookup simply
    // reads on its own.
    for (size_t i = 0; i < files.size(); ++i) {
      records.push_back(path_to_doc_record(*db, id, files[i], sizes[i]));
    }
  }
  TESS_TRY(insert_folder_docs(state, records, id, now_iso()));

  ImportResult result;
  // Counted before the list is moved into the run, which leaves it without its files.
  result.queued = static_cast<int64_t>(files.size());
  // Detached: the command answers now and the run reports through its events. The run takes
  // the look above as its own.
  indexing::LookedAtFiles looked{.paths = std::move(files), .sizes = std::move(sizes)};
  // The task outlives this call, so it owns its id and file lists. The shell is held by reference
  // and must live until the run ends.
  shell.runtime().spawn([&shell, id, looked = std::move(looked), run = seams.run]() mutable {
    folder_index_task(shell, id, std::move(looked), run);
  });
  return result;
}

Result<ImportResult> kb_mount(platform::Shell& shell, store::AppState& state, const std::string& id,
                              const std::string& path, bool watch) {
  return kb_mount_with(shell, state, id, path, watch, LibrarySeams{});
}

}  // namespace tess::library
