// Starting tessaloom-host (TESS_HOST_PATH) on a generated corpus's data root and talking to it
// in JSON lines on its standard input and output, for the benches that time the host.
#pragma once

#include <unistd.h>  // sysconf

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.h"
#include "bench_corpus.h"
#include "store/docs/file_facts.h"

namespace tess::bench {

using Clock = std::chrono::steady_clock;

// The processor time process `pid` has used so far, every thread counted (also those that have
// ended), in microseconds; the kernel counts it in clock ticks, so a figure is good only over
// many of them.
inline double process_cpu_us(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks; the fields after it are separated by
  // single blanks, utime and stime the 12th and 13th of them.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline std::vector<std::string> host_env(size_t chunks) {
  return {"HOME=" + corpus_home(chunks).string()};
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline bool integrity_recorded(size_t chunks) {
  const std::filesystem::path db = corpus_db(chunks);
  std::ifstream in(db.parent_path() / "integrity-ok.txt");
  std::string recorded;
  std::getline(in, recorded);
  // The check records the database as file_fingerprint gives it: length and write time.
  return !recorded.empty() && recorded == store::file_fingerprint(db);
}

// Starts that stay until the integrity check of the corpus has passed, so that the timed
// starts skip it as a user's starts do while the file is unchanged. A start may itself change
// the file (its first one inserts the default settings; the end of a start that wrote
// checkpoints the log into it), so the check must still hold once the host has ended.
inline bool settle_integrity_check(size_t chunks) {
  for (int start = 0; start < 3 && !integrity_recorded(chunks); ++start) {
    Child host({TESS_HOST_PATH}, host_env(chunks));
    host.send(R"({"id":1,"cmd":"kb_list","args":{}})");
    if (!host.line_with(R"("id":1)")) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(5);
    while (!integrity_recorded(chunks) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  return integrity_recorded(chunks);
}

}  // namespace tess::bench
