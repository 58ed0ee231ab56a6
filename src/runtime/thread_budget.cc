/*
 * Works out how many task threads the limits on this process leave room for. The limits are
 * gathered from getrlimit and from text under /proc and /sys/fs/cgroup, with a field left empty
 * where nothing could be read. The budget starts at the wanted count and is lowered by each field
 * that is set. Nothing is cached, so a new call sees the limits as they are then.
 */
#include "runtime/thread_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tess::runtime {
namespace {

std::optional<uint64_t> soft_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(limit.rlim_cur);
}

// Skips leading blanks, which from_chars would reject, and stops at the first character that is no
// digit: "123456 kB" gives 123456. Text such as "max", or a number too large for 64 bits, gives
// nothing.
std::optional<uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// "VmSize:	  123456 kB" of /proc/self/status, in bytes.
std::optional<uint64_t> mapped_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("VmSize:")) continue;
    const std::optional<uint64_t> kib = number(std::string_view(line).substr(7));
    if (kib) return *kib * 1024;
  }
  return std::nullopt;
}

// A cgroup file's number; "max" and anything unreadable are no limit.
std::optional<uint64_t> cgroup_value(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  return number(text);
}

// This process's lines of /proc/self/cgroup, read once for all the limits taken from them.
std::string cgroup_table() {
  std::ifstream groups("/proc/self/cgroup");
  return std::string(std::istreambuf_iterator<char>(groups), std::istreambuf_iterator<char>());
}

// The folder of this process's cgroup for `controller` ("" for the unified hierarchy).
std::optional<std::string> cgroup_dir(std::string_view table, std::string_view controller) {
  while (!table.empty()) {
    const size_t end = std::min(table.find('\n'), table.size());
    const std::string_view line = table.substr(0, end);
    // Steps over the newline; the cap lets a last line without one empty the table and end the
    // loop.
    table.remove_prefix(std::min(end + 1, table.size()));
    // "<id>:<controllers>:<path>"
    const size_t first = line.find(':');
    // Without the check for npos, first + 1 would wrap to 0 and the search would start over.
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // The unified hierarchy's line has id 0 and no controllers: "0::/app" gives
    // /sys/fs/cgroup/app. A v1 line must name exactly this controller: "5:memory:/app" gives
    // /sys/fs/cgroup/memory/app.
    if (controller.empty() ? controllers.empty() && line.starts_with("0:")
                           : controllers == controller) {
      return "/sys/fs/cgroup" + (controller.empty() ? "" : "/" + std::string(controller)) +
             std::string(path);
    }
  }
  return std::nullopt;
}

// The controller's own v1 folder goes first. The unified folder is asked when the controller has
// no line of its own or its file yields no number.
std::optional<uint64_t> cgroup_limit(std::string_view table, std::string_view controller,
                                     const char* v1_file, const char* v2_file) {
  if (std::optional<std::string> dir = cgroup_dir(table, controller)) {
    if (std::optional<uint64_t> value = cgroup_value(*dir + "/" + v1_file)) return value;
  }
  if (std::optional<std::string> dir = cgroup_dir(table, "")) {
    return cgroup_value(*dir + "/" + v2_file);
  }
  return std::nullopt;
}

// The guard page, the thread's own data and its share of the kernel's bookkeeping.
constexpr uint64_t kThreadOverheadBytes = 64 * 1024;

}  // namespace

ThreadLimits current_thread_limits() {
  ThreadLimits limits;
  limits.processes = soft_limit(RLIMIT_NPROC);
  if (std::optional<uint64_t> space = soft_limit(RLIMIT_AS)) {
    // If the mapped size can't be read, the whole limit counts as free.
    const uint64_t mapped = mapped_bytes().value_or(0);
    // The comparison keeps the unsigned subtraction from wrapping when more is mapped than the
    // limit allows.
    limits.address_space_free = *space > mapped ? *space - mapped : 0;
  }
  const std::string table = cgroup_table();
  limits.cgroup_pids = cgroup_limit(table, "pids", "pids.max", "pids.max");
  limits.cgroup_memory = cgroup_limit(table, "memory", "memory.limit_in_bytes", "memory.max");
  return limits;
}

size_t task_thread_budget(const ThreadLimits& limits, size_t stack_bytes, size_t wanted) {
  uint64_t budget = wanted;
  // Cost of one thread against the memory limits; the overhead also keeps the divisor above zero
  // for a stack size of 0.
  const uint64_t per_thread = stack_bytes + kThreadOverheadBytes;
  if (limits.processes) budget = std::min<uint64_t>(budget, *limits.processes / 2);
  if (limits.cgroup_pids) budget = std::min<uint64_t>(budget, *limits.cgroup_pids / 2);
  if (limits.address_space_free) {
    budget = std::min<uint64_t>(budget, *limits.address_space_free / 4 / per_thread);
  }
  if (limits.cgroup_memory) {
    budget = std::min<uint64_t>(budget, *limits.cgroup_memory / 4 / per_thread);
  }
  // The divisions round down and can reach 0, as with a process limit of 1; one thread is kept so
  // that tasks can still run.
  return static_cast<size_t>(std::max<uint64_t>(budget, 1));
}

Runtime::Options options_within_limits() {
  Runtime::Options options;
  options.task_stack_bytes = Runtime::kSmallStackBytes;
  options.network_stack_bytes = Runtime::kSmallStackBytes;
  // The default thread count goes in as the wanted one, so the limits can only lower it. The stack
  // size has to be set before this call, which reads it.
  options.max_task_threads = task_thread_budget(current_thread_limits(), options.task_stack_bytes,
                                                options.max_task_threads);
  return options;
}

}  // namespace tess::runtime
