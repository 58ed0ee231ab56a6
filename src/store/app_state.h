// The one application state of the backend, built once by the setup sequence and shared
// by every command and task until the process ends. No field is ever replaced as a whole;
// each carries its own synchronisation.
//
// Lock order: the database lock may be held while the stop-set lock of `index_control`, the
// `gateway_url` lock, the lock of `unwritten_outcomes` or a claim of `keyword_builds` is
// taken, never the reverse; the vector cache's locks are taken only after the database lock
// is released.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "indexing/core/index_control.h"
#include "retrieval/core/vector_cache.h"
#include "runtime/helper_threads.h"
#include "runtime/poison_mutex.h"
#include "runtime/timed_lock.h"
#include "store/keyword_builds.h"
#include "store/unwritten_outcomes.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::http {
class Client;
}
namespace tess::indexing {
struct EmbedEngine;
}
namespace tess::library {
class FolderWatcher;
}

namespace tess::store {

struct AppState {
  AppState(sqlite::Connection connection, std::filesystem::path data_root,
           std::string gateway_url_text, std::shared_ptr<http::Client> http_client,
           std::shared_ptr<indexing::EmbedEngine> embed_engine);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The data root chosen at start-up.
  const std::filesystem::path data_dir;
  // The shared client: product header, proxy from the environment or the system settings.
  const std::shared_ptr<http::Client> http;
  // How the local embedding model is loaded and run.
  const std::shared_ptr<indexing::EmbedEngine> embedder;
  // The one long-lived connection. Held only while statements run, never across a wait;
  // a holder that fails half-way leaves the failure mark (see PoisonMutex).
  runtime::PoisonMutex<sqlite::Connection> db;
  // Knowledge-base id -> its running folder watcher; at most one per knowledge base.
  runtime::PoisonMutex<std::map<std::string, std::shared_ptr<library::FolderWatcher>, std::less<>>>
      watchers;
  // Held by an index run for its whole length; a run waits at most 120 s for it.
  runtime::TimedLock index_run_lock;
  // Serialises session refreshes; waiting for it has no time limit.
  runtime::TimedLock identity_refresh_lock;
  indexing::IndexControl index_control;
  // The in-memory copy of the "gateway_url" setting; read it through gateway_base_url().
  runtime::PoisonMutex<std::string> gateway_url;
  retrieval::VectorCache vector_cache;
  // The keyword-index builds running in this process.
  KeywordBuilds keyword_builds;
  // Document outcomes the disk refused, shown by the reads until they are written.
  UnwrittenOutcomes unwritten_outcomes;
  // Whether the vendor service answered its last status check.
  std::atomic<bool> online{true};
  // Set by chat_cancel; the chat flow clears it when an answer starts and polls it.
  std::atomic<bool> chat_cancel{false};
  // Run the parts of a search side by side: as many as the largest vector scoring has
  // blocks, each kept waiting for 10 s after its last part.
  runtime::HelperThreads search_helpers{8, std::chrono::seconds(10)};
};

// Builds the state around the connection the setup sequence opened. The shared HTTP client
// and the embedding engine are built by the caller, whose area sits above the store.
std::shared_ptr<AppState> new_app_state(sqlite::Connection connection,
                                        std::filesystem::path data_root, std::string gateway_url,
                                        std::shared_ptr<http::Client> http_client,
                                        std::shared_ptr<indexing::EmbedEngine> embed_engine);

// The service base URL: trimmed, trailing "/" removed, then a trailing "/api/v1", then a
// trailing "/v1" (both exact, case-sensitive), then trailing "/" again. Empty when no
// gateway is configured, and when the gateway_url lock carries the failure mark.
std::string gateway_base_url(const AppState& state);
std::string trim_gateway_url(std::string_view url);

// Setting accessors that lock the database themselves, for their one statement: never call
// them with the database lock held. They use the connection even when the lock is marked.
// The empty text when the setting is missing or unreadable.
std::string client_config_setting(const AppState& state);
// The engine's message on failure.
Status store_client_config(const AppState& state, std::string_view config_json);

}  // namespace tess::store
