// How many task threads this process can afford. Every task has a thread of its own while it
// runs, so a burst of calls asks for as many threads as it has calls; past what the process
// limits allow (the user's RLIMIT_NPROC, the address space of RLIMIT_AS, a cgroup's pids.max
// and memory.max) a start fails, and each thread's stack counts against the address space
// whether it is used or not. The budget keeps the task threads within a share of each limit,
// leaving the rest to the process's other threads and the user's other processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "runtime/runtime.h"

namespace tess::runtime {

// The limits that bound the threads of this process; nothing where there is no limit.
struct ThreadLimits {
  std::optional<uint64_t> processes = {};           // RLIMIT_NPROC, for the whole user
  std::optional<uint64_t> address_space_free = {};  // RLIMIT_AS less what is mapped now
  std::optional<uint64_t> cgroup_pids = {};         // pids.max of this process's cgroup
  std::optional<uint64_t> cgroup_memory = {};       // memory.max of this process's cgroup
};

// Read from getrlimit, /proc/self/status and /proc/self/cgroup (cgroup v2, or the pids and
// memory controllers of v1). A limit that cannot be read counts as none.
ThreadLimits current_thread_limits();

// At most `wanted`, at least 1: a half of the process and pid limits, and as many threads of
// `stack_bytes` as fill a quarter of the free address space or of the cgroup's memory.
size_t task_thread_budget(const ThreadLimits& limits, size_t stack_bytes, size_t wanted);

// The runtime's options for this process: task and network threads with stacks of
// Runtime::kSmallStackBytes, as many task threads as the budget allows.
Runtime::Options options_within_limits();

}  // namespace tess::runtime
