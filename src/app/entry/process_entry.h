// The one process entry of both executables: the desktop window (tessaloom) and the
// backend without a window (tessaloom-host). It owns the start-up that does not depend on
// the shell: the HTTP library's global set-up, the configuration thread, the single-instance
// place and the hand-over of a second launch, the background services, the setup sequence
// and the shutdown. An executable only says how its shell is made and how its loop runs.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/shell.h"
#include "runtime/runtime.h"
#include "store/data_root.h"

namespace tess::app {

// What the entry hands to the maker of the shell.
struct ShellWiring {
  runtime::Runtime* runtime = nullptr;         // outlives the shell's loop
  std::filesystem::path resource_dir;          // the folder of the executable
  std::function<void(bool focused)> on_focus;  // the main window's focus changes
};

// Starts the background work of a successful start: the first call starts it, later calls do
// nothing. Main thread only.
class StartupWorkStart {
 public:
  explicit StartupWorkStart(std::function<void()> start) : start_(std::move(start)) {}
  void operator()() {
    if (!start_) return;
    std::function<void()> start = std::move(start_);
    start_ = nullptr;
    start();
  }

 private:
  std::function<void()> start_;
};

struct EntryHooks {
  // Runs on the configuration thread (8 MiB stack) before anything else; may throw, which
  // ends the process with 101. Empty for a shell that has no configuration to build: then
  // no thread is started for it.
  std::function<void()> build_configuration;
  // Where the data root is looked for, once the configuration exists.
  std::function<store::DataRootEnv()> data_root_env;
  // Builds the shell of this executable; its error ends the process with 1 ("building
  // the application failed: {}").
  std::function<Result<std::unique_ptr<platform::Shell>>(const ShellWiring&)> make_shell;
  // Runs the shell's loop on the calling (main) thread after a successful setup sequence;
  // returns when the program should end. The loop starts the background work of the start
  // with `start_work` when it is ready for it, and calls `ending` once it takes no more
  // calls but still has work before it returns (the calls still running, the last
  // answers): a launch from then on is told that this instance is finishing, and starts
  // once it has ended.
  std::function<void(platform::Shell&, StartupWorkStart& start_work,
                     const std::function<void()>& ending)>
      run_loop;
};

// The exit status: 0 after the loop ends and for a second launch (which hands `args` over
// to the running instance); 1 when the shell cannot be built or the setup sequence failed
// ("Failed to setup app: {}" on standard error); 101 when the configuration thread failed.
int run_process(std::vector<std::string> args, EntryHooks hooks);

// The arguments of main() without the program name.
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace tess::app
