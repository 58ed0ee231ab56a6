#include "runtime/cpu_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <thread>

#include "base/c_handle.h"
#include "base/fd.h"

namespace tess::runtime {
namespace {

bool is_cpu_entry(const std::string& name) {
  if (name.size() <= 3 || name.compare(0, 3, "cpu") != 0) return false;
  for (size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// A topology file holds one short line. Read with one call into a small buffer: the count is
// taken at every start, before the first answer, and a stream per file costs several times
// the read itself.
std::optional<std::string> read_first_line(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  char buffer[256];
  const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
  if (got <= 0) return std::nullopt;
  std::string line(buffer, static_cast<size_t>(got));
  line.resize(std::min(line.find('\n'), line.size()));
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

std::optional<unsigned> physical_core_count(const std::filesystem::path& cpu_dir) {
  const CHandle<DIR, ::closedir> dir(::opendir(cpu_dir.c_str()));
  if (!dir) return std::nullopt;
  std::set<std::string> cores;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!is_cpu_entry(name)) continue;
    // An offline processor has no topology folder, so it is not counted.
    const std::string topology = cpu_dir.string() + "/" + name + "/topology/";
    auto siblings = read_first_line(topology + "core_cpus_list");
    if (!siblings) siblings = read_first_line(topology + "thread_siblings_list");
    if (siblings) cores.insert(*siblings);
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<unsigned>(cores.size());
}

unsigned logical_processor_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

unsigned available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

CoreCounts system_core_counts() {
  return CoreCounts{physical_core_count(), logical_processor_count(), available_parallelism()};
}

unsigned processor_core_count(const CoreCounts& counts) {
  if (counts.physical && *counts.physical > 0) return *counts.physical;
  if (counts.logical > 0) return counts.logical;
  if (counts.parallelism > 0) return counts.parallelism;
  return 4;
}

}  // namespace tess::runtime
