// The background work that the setup sequence starts once the application state is
// registered: the session-refresh loop, the local-model load and the vector-cache warm-up
// (the integrity check has its own thread, see integrity_check.h). Tasks run on the
// shell's runtime and end when it shuts down.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/startup/services.h"
#include "platform/shell.h"

namespace tess::app {

inline constexpr std::chrono::milliseconds kIdentityRefreshPeriod{60'000};
inline constexpr std::chrono::milliseconds kVectorCacheWarmDelay{3'000};

// True when the vault holds a sign-in token ("identity_access_token", else
// "identity_refresh_token"); an unreadable vault counts as none.
bool has_identity_tokens(const std::filesystem::path& data_root);

// One tick of the refresh loop: `refresh` runs only while the state is registered and
// tokens are stored.
void identity_refresh_tick(platform::Shell& shell,
                           const std::function<void(platform::Shell&)>& refresh);

// Ticks every `period`, the first tick at once, until the runtime shuts down.
void identity_refresh_loop(platform::Shell& shell, std::chrono::milliseconds period,
                           const std::function<void(platform::Shell&)>& refresh);

// When the configured embedding provider is the local model, runs `load` on a blocking
// worker and waits for it; a failure is written as "embedding: background model warmup
// failed: {}". Nothing for other providers or without a loader.
void embed_warmup_task(platform::Shell& shell, const std::function<Status(store::AppState&)>& load);

// Waits `delay` (ending early when the runtime stops), then hands the state to `warm`.
void warm_vector_cache_later(platform::Shell& shell, std::chrono::milliseconds delay,
                             const std::function<void(store::AppState&)>& warm);

// Threads of the application's own that outlive the setup sequence (the integrity check).
// Nobody waits for them while the application runs; the destructor joins them, so they
// never use a shell that is gone. Destroy it before the shell.
class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;
  ~BackgroundThreads() { join_all(); }

  // `stop`, when given, makes the thread's work end early; stop_all calls it.
  void adopt(std::thread thread, std::function<void()> stop = {});
  // At the end of the process: asks every thread to end its work now.
  void stop_all();
  void join_all();

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<std::function<void()>> stops_;
};

}  // namespace tess::app
