/*
 * Brings the main window forward, turns a focus gain into a refresh task, finds where the instance
 * lock lives and runs a builder on a thread with a large stack. These entry points share no state
 * and do not call one another. Side failures are logged or dropped; the caller gets the outcome it
 * must act on.
 */
#include "app/startup/run.h"

#include <pthread.h>

#include <cstring>
#include <string>

#include "app/startup/background.h"
#include "base/diag.h"
#include "store/file_io.h"

namespace tess::app {
namespace {

// Lives on the stack of run_config_thread, which joins the thread before returning, so the plain
// pointers stay valid.
struct ConfigJob {
  const std::function<void()>* build;
  bool ok = false;
};

void* config_thread_main(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  // An exception leaving a thread's start function would end the process, so it becomes false
  // here.
  try {
    (*job->build)();
    job->ok = true;
  } catch (...) {
    job->ok = false;
  }
  return nullptr;
}

// A variable set to an empty text counts as unset: an empty userprofile falls through to home.
std::optional<std::string> non_empty(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

bool focus_main_window(platform::Shell& shell, const platform::Handover& /*handover*/) {
  (void)shell.unminimize_main_window();
  const bool shown = shell.show_main_window().ok();
  (void)shell.focus_main_window();
  return shown;
}

void window_event_handler(platform::Shell& shell, const WindowEvent& event,
                          const std::function<void(platform::Shell&)>& refresh_identity) {
  if (event.kind != WindowEventKind::kFocusChanged || !event.focused) return;
  // The callback is copied because the task can outlive the caller's reference; the shell is
  // captured by reference and must outlive the task.
  shell.runtime().spawn(
      [&shell, refresh_identity] { identity_refresh_tick(shell, refresh_identity); });
}

std::optional<platform::InstancePlace> instance_place_for(
    const store::DataRootEnv& env, const std::optional<std::filesystem::path>& runtime_dir) {
  std::optional<std::string> profile = non_empty(env.userprofile);
  if (!profile) profile = non_empty(env.home);
  if (!profile) return std::nullopt;
  // Made first (as the setup sequence would): a data root that does not exist yet has no
  // identity to be locked by.
  const std::filesystem::path data_root = std::filesystem::path(*profile) / store::kDataRootName;
  if (Status made = store::create_private_dirs(data_root); !made.ok()) {
    diag("single instance", made.error().message());
  }
  return platform::instance_place(data_root, runtime_dir);
}

Result<bool> run_config_thread(const std::function<void()>& build) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigThreadStack);
  ConfigJob job{&build};
  pthread_t thread;
  // rc keeps the first failure: no thread is created, and none joined, when the stack size was
  // refused.
  if (rc == 0) rc = pthread_create(&thread, &attr, config_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return Error::text(std::string("unable to create thread with 8MiB stack: ") +
                       std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  return job.ok;
}

}  // namespace tess::app
