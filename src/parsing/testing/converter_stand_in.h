// A converter that sleeps, for tests that stop conversions: a script that starts a helper
// of its own, writes its pid (which is also its process group) to a file and sleeps, and
// the looks at the process table that show whether its group is gone.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tess::parsing::testing {

// Writes the script at `path`; its pid goes to `pid_file` once it runs.
inline void write_sleeping_converter(const std::filesystem::path& path,
                                     const std::filesystem::path& pid_file) {
  // The pid is written by the shell itself (one short write: a reader finds the file empty or
  // whole), so that once it can be read the group holds the converter and its helper alone; a
  // rename by `mv` would be a third member for as long as it runs.
  std::ofstream(path) << "#!/bin/sh\nsleep 60 &\necho $$ > '" << pid_file.string()
                      << "'\nexec sleep 60\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The pid the converter wrote, once it has written it; 0 after 20 s.
inline pid_t wait_for_pid(const std::filesystem::path& pid_file) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// How many processes of group `pgid` still run (an ended one waiting to be reaped does not).
inline int live_in_group(pid_t pgid) {
  int live = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid pgrp ...; the name may hold blanks and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t ppid = 0;
    pid_t group = 0;
    rest >> state >> ppid >> group;
    if (group == pgid && state != 'Z' && state != 'X') ++live;
  }
  closedir(proc);
  return live;
}

// Waits until no process of the group runs; false when one still does after 5 s.
inline bool group_ends(pid_t pgid) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (live_in_group(pgid) != 0) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tess::parsing::testing
