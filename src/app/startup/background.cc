/*
 * Holds the bodies of the start-up's background tasks and the keeper of its own threads. The tasks
 * look the application state up in the shell when they run and do nothing if it is not there; the
 * actual work comes in as a function. Threads are ended in two steps: stop_all asks them to
 * finish, join_all waits until they have.
 */
#include "app/startup/background.h"

#include <thread>
#include <utility>

#include "base/diag.h"
#include "indexing/embed_config.h"
#include "indexing/embed_settings.h"
#include "store/app_state.h"
#include "store/vault.h"

namespace tess::app {

bool has_identity_tokens(const std::filesystem::path& data_root) {
  for (const char* name : {"identity_access_token", "identity_refresh_token"}) {
    Result<std::optional<std::string>> value = store::vault_get(data_root, name);
    if (value.ok() && value->has_value()) return true;
  }
  return false;
}

void identity_refresh_tick(platform::Shell& shell,
                           const std::function<void(platform::Shell&)>& refresh) {
  std::shared_ptr<store::AppState> state = shell.state<store::AppState>();
  if (!state || !has_identity_tokens(state->data_dir)) return;
  if (refresh) refresh(shell);
}

void identity_refresh_loop(platform::Shell& shell, std::chrono::milliseconds period,
                           const std::function<void(platform::Shell&)>& refresh) {
  runtime::Interval interval = shell.runtime().interval(period);
  while (interval.tick()) identity_refresh_tick(shell, refresh);
}

void embed_warmup_task(platform::Shell& shell,
                       const std::function<Status(store::AppState&)>& load) {
  std::shared_ptr<store::AppState> state = shell.state<store::AppState>();
  if (!state || !load) return;
  Result<indexing::EmbedConfig> config = indexing::load_embed_config(*state);
  if (!config.ok() || config->provider != indexing::kProviderLocal) return;
  Result<Status> joined = shell.runtime().spawn_blocking([&] { return load(*state); }).join();
  // Two kinds of failure meet here: a worker that gave no status of its own becomes
  // embed_onnx_join, while a status returned by `load` passes through unchanged. Both end in the
  // one diagnostic below.
  const Status loaded = joined.ok()
                            ? std::move(joined).value()
                            : Status(Error::coded("embed_onnx_join", joined.error().message()));
  if (!loaded.ok())
    diag("embedding", "background model warmup failed: " + loaded.error().message());
}

void warm_vector_cache_later(platform::Shell& shell, std::chrono::milliseconds delay,
                             const std::function<void(store::AppState&)>& warm) {
  // The state is looked up only after the wait, so one registered during the delay is still found.
  if (!warm || !shell.runtime().sleep_for(delay)) return;
  if (std::shared_ptr<store::AppState> state = shell.state<store::AppState>()) warm(*state);
}

void BackgroundThreads::adopt(std::thread thread, std::function<void()> stop) {
  std::lock_guard lock(mu_);
  threads_.push_back(std::move(thread));
  if (stop) stops_.push_back(std::move(stop));
}

void BackgroundThreads::stop_all() {
  // The callbacks are swapped out and run without the lock, so one that calls adopt cannot
  // deadlock. A second stop_all finds none left to call.
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(mu_);
    stops.swap(stops_);
  }
  for (const std::function<void()>& stop : stops) stop();
}

void BackgroundThreads::join_all() {
  // Waiting with mu_ held would block adopt and stop_all until the last thread ended. A thread
  // adopted after the swap belongs to the next call.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace tess::app
