/*
 * Takes the process from an empty or outdated data folder to a registered state with its watchers
 * and background tasks running. prepare_app works strictly in order on one thread: folder,
 * database, OCR models, upkeep steps, settings reads, state, watchers. The database connection
 * passes through all of it and is moved into the state at the end, after which other threads may
 * reach it through the state. Only then does start_startup_work spawn the tasks, since they look
 * for the state in the shell. Fatal steps return early through the TESS macros, while the others
 * log or drop their error.
 */
#include "app/startup/setup_app.h"

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/startup/app_icon.h"
#include "app/startup/database_step.h"
#include "app/startup/integrity_check.h"
#include "app/startup/store_upkeep.h"
#include "app/startup/upkeep_steps.h"
#include "base/diag.h"
#include "indexing/embed_engine.h"
#include "net/clients.h"
#include "parsing/ocr_seed.h"
#include "runtime/cpu_info.h"
#include "store/app_state.h"
#include "store/db/row_readers.h"
#include "store/db/settings.h"
#include "store/file_io.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;

// Step 16. A statement that cannot run fails start-up; a row that cannot be read as three
// texts is left out.
Result<std::vector<store::WatchedKb>> watched_kbs(sqlite::Connection& conn) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare(store::kWatchedKbsSql));
  return store::query_rows(stmt, store::watched_kb_from_row);
}

// Takes over the connection and the strings. An early error return destroys the connection with
// the other arguments, so nothing is left half registered.
Result<std::shared_ptr<store::AppState>> build_state(platform::Shell& shell,
                                                     sqlite::Connection conn, fs::path root,
                                                     std::string gateway_url) {
  TESS_ASSIGN_OR_RETURN(fs::path model_dir, shell.resolve_resource_dir("embedding"));
  Result<http::Client> client = net::build_shared_client();
  if (!client.ok()) {
    return Error::text("failed to build shared HTTP client: " + client.error().message());
  }
  const unsigned cores = runtime::processor_core_count(runtime::system_core_counts());
  std::shared_ptr<indexing::EmbedEngine> engine =
      indexing::new_embed_engine(std::move(model_dir), indexing::embed_intra_threads(cores));
  // A plain pointer into the shell: the runtime has to outlive the engine's use of it. It is set
  // before the engine is shared through the state.
  engine->workers = &shell.runtime();
  return store::new_app_state(std::move(conn), std::move(root), std::move(gateway_url),
                              std::make_shared<http::Client>(std::move(client).value()),
                              std::move(engine));
}

// Each task gets its own copy of the service function and the delay, because options may be gone
// when it runs. The shell is captured by reference and must outlive the tasks.
void start_background_work(platform::Shell& shell, const SetupOptions& options,
                           const fs::path& db_path, BackgroundThreads& threads) {
  runtime::Runtime& rt = shell.runtime();
  const StartupServices& services = options.services;
  rt.spawn([&shell, period = options.identity_refresh_period, refresh = services.refresh_identity] {
    identity_refresh_loop(shell, period, refresh);
  });
  // Shared between the check and the stop callback given to threads, so that stopping stays
  // possible however long either of them lives.
  auto stop = std::make_shared<IntegrityCheckStop>();
  if (Result<std::thread> check = spawn_integrity_check(shell, db_path, stop); check.ok()) {
    threads.adopt(std::move(check).value(), [stop] { stop->stop(); });
  } else {
    diag("startup", "could not spawn the integrity check: " + check.error().message());
  }
  rt.spawn([&shell, load = services.load_local_model] { embed_warmup_task(shell, load); });
  rt.spawn_blocking(
      [&shell, delay = options.vector_cache_warm_delay, warm = services.warm_vector_cache] {
        warm_vector_cache_later(shell, delay, warm);
      });
}

}  // namespace

Result<StartupWork> prepare_app(platform::Shell& shell, const SetupOptions& options) {
  const auto icon = [&options] {
    return options.icon_png.empty() ? app_icon_png() : options.icon_png;
  };
  if (Status set = shell.set_main_window_icon(icon); !set.ok()) {
    diag("window icon", set.error().message());
  }

  TESS_ASSIGN_OR_RETURN(const fs::path root, store::resolve_data_root(options.env));
  TESS_TRY(store::create_private_dirs(root));
  if (Status narrowed = store::restrict_to_owner(root); !narrowed.ok()) {
    diag("datadir", "could not make the data root owner-only: " + narrowed.error().message());
  }
  // conn is a reference into opened, good until opened.conn is moved into build_state below; do
  // not use it after that.
  TESS_ASSIGN_OR_RETURN(OpenedDatabase opened, open_app_database(root));
  sqlite::Connection& conn = opened.conn;

  // The bundled OCR models are seeded first, touching no table, so that what it decides for
  // the settings joins the other upkeep steps in their one transaction.
  Result<int> seeded = parsing::seed_ocr_models(shell, root);
  if (!seeded.ok()) diag("ocr", "bundled model seeding skipped: " + seeded.error().message());

  // Until the state is built, this thread is the connection's only user.
  std::vector<UpkeepStep> steps;
  // One step for each default, so a key that fails to insert does not take the others with it. The
  // defaults go first because the later steps that change settings are plain updates and need the
  // rows to exist.
  for (const auto& setting : kDefaultSettings) {
    steps.emplace_back([setting](sqlite::Connection& c) {
      return insert_default_setting(c, setting.first, setting.second);
    });
  }
  if (std::optional<std::string> notice = store::migration_notice_json()) {
    steps.emplace_back([notice = *notice](sqlite::Connection& c) {
      return store::set_setting(c, "data_migration_notice", notice);
    });
  }
  if (opened.recovery_notice) {
    steps.emplace_back([notice = *opened.recovery_notice](sqlite::Connection& c) {
      return store_recovery_notice(c, notice);
    });
  }
  steps.emplace_back(migrate_embedding_a);
  steps.emplace_back(migrate_embedding_b);
  steps.emplace_back(migrate_default_ignore_rules);
  // Only a start that really copied models switches OCR on. With the files already present the
  // count is 0, and a user's "false" survives the restart.
  if (seeded.ok() && *seeded > 0) steps.emplace_back(enable_ocr);
  steps.emplace_back(fail_interrupted_documents);
  steps.emplace_back(fail_unfinished_answers);
  (void)run_upkeep_steps(conn, steps);

  // Read after the upkeep, so that the values are the migrated ones, and before the connection is
  // moved away.
  std::string gateway_url = store::get_setting(conn, "gateway_url", "");
  TESS_ASSIGN_OR_RETURN(std::vector<store::WatchedKb> watched, watched_kbs(conn));

  TESS_ASSIGN_OR_RETURN(std::shared_ptr<store::AppState> state,
                        build_state(shell, std::move(opened.conn), root, std::move(gateway_url)));
  // Registered before the watchers start, so that a starter can find the state in the shell it is
  // given.
  shell.manage(state);

  // The watches are in place when the first call is answered, so a change made after any
  // answer is seen; only the background work may start later.
  if (options.services.start_folder_watch) {
    for (const store::WatchedKb& kb : watched) (void)options.services.start_folder_watch(shell, kb);
  }
  return StartupWork{root / kDatabaseFile};
}

void start_startup_work(platform::Shell& shell, const SetupOptions& options,
                        const StartupWork& work, BackgroundThreads& threads) {
  start_background_work(shell, options, work.db_path, threads);
}

Status setup_app(platform::Shell& shell, const SetupOptions& options, BackgroundThreads& threads) {
  // A failure returns here with threads untouched, so the caller has no background thread to join.
  TESS_ASSIGN_OR_RETURN(const StartupWork work, prepare_app(shell, options));
  start_startup_work(shell, options, work, threads);
  return ok_status();
}

}  // namespace tess::app
