// tessaloom-host: the backend without a window (host/host_run.h) on the one process entry.
// "--version" alone prints the version and exits, which is how an update checks a newly
// unpacked release before switching to it.

#include <cstdio>
#include <string>
#include <vector>

#include "app/entry/process_entry.h"
#include "app/host/host_run.h"
#include "base/release_stamp.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = tess::app::command_line(argc, argv);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("%s\n", tess::release_stamp().version.c_str());
    return 0;
  }
  return tess::app::run_host(std::move(args));
}
