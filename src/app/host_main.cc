// tessaloom-host: the backend without a window (host/host_run.h). The process entry does
// nothing but start it with its command-line arguments.

#include <string>
#include <vector>

#include "app/host/host_run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return tess::app::run_host(std::move(args));
}
