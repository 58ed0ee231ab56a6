// tessaloom-host: the backend without a window (host/host_run.h) on the one process entry.

#include "app/entry/process_entry.h"
#include "app/host/host_run.h"

int main(int argc, char** argv) { return tess::app::run_host(tess::app::command_line(argc, argv)); }
