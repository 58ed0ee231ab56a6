// The setup sequence: run once when the shell's event loop is ready, before any command is
// handled. It brings the data root and the database into a usable state (recovering a
// damaged database), inserts the default settings, migrates outdated ones, closes work the
// previous run left unfinished, builds and registers the one `AppState`, and starts the
// background work and the folder watchers.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>

#include "app/startup/background.h"
#include "app/startup/services.h"
#include "base/error.h"
#include "platform/shell.h"
#include "store/data_root.h"

namespace tess::app {

struct SetupOptions {
  // Where the data root is looked for (the profile variables, older locations).
  store::DataRootEnv env;
  StartupServices services;
  // The window icon (a PNG); the built-in icon when empty.
  std::span<const uint8_t> icon_png;
  std::chrono::milliseconds identity_refresh_period = kIdentityRefreshPeriod;
  std::chrono::milliseconds vector_cache_warm_delay = kVectorCacheWarmDelay;
};

// What the sequence leaves to start when the program is ready for it: the background work
// of the process (the session refresh, the integrity check, the model and cache warm-ups).
struct StartupWork {
  std::filesystem::path db_path;
};

// The sequence without its background work, on the calling thread: `AppState` registered and
// the folder watchers started. Errors as setup_app.
Result<StartupWork> prepare_app(platform::Shell& shell, const SetupOptions& options);

// Starts the background work in its order (the integrity-check thread is handed to
// `threads`). Call once, after prepare_app succeeded.
void start_startup_work(platform::Shell& shell, const SetupOptions& options,
                        const StartupWork& work, BackgroundThreads& threads);

// The whole sequence, prepare_app and then start_startup_work, on the calling thread. Fatal errors:
// the data root's (unresolvable, not creatable), the database's full start-up text (also on
// standard error and in "startup-error.txt"), the watched-knowledge-base query's, the resource
// folder's, and "failed to build shared HTTP client: {}". Every other step logs or ignores its
// error. The integrity-check thread is handed to `threads`.
Status setup_app(platform::Shell& shell, const SetupOptions& options, BackgroundThreads& threads);

}  // namespace tess::app
