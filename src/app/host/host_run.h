// The process entry of tessaloom-host, the backend without a window: the whole start-up of
// the application with the headless shell (single instance, configuration thread, setup
// sequence), after which command calls are served as JSON lines on standard input and
// answered, with the emitted events, as JSON lines on standard output (host_protocol.h).
#pragma once

#include <string>
#include <vector>

namespace tess::app {

// Returns the exit status: 0 after the end of input (once the calls still running are
// answered; those still running two seconds later are answered with a "host_exiting"
// error instead of being waited for) and for a second launch, which hands `args` over to the
// running instance; 1 when the setup sequence failed ("Failed to setup app: {}" on standard error);
// 101 when the configuration thread failed.
int run_host(std::vector<std::string> args);

}  // namespace tess::app
