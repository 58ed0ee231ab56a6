/*
 * Checks the budget's arithmetic on made-up limits, then the reading of real ones in a forked
 * child that has lowered its own.
 */
#include "runtime/thread_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tess::runtime {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(ThreadBudget, EachLimitTakesItsShare) {
  struct Case {
    const char* what;
    ThreadLimits limits;
    size_t budget;
  };
  // A thread here costs 1 MiB + 64 KiB = 1088 KiB. A quarter of 4 GiB is 1048576 KiB, enough for
  // 963 threads; a quarter of 64 MiB is 16384 KiB, enough for 15; a quarter of 256 MiB is 65536
  // KiB, enough for 60.
  const Case cases[] = {
      {"no limit", {}, 1024},
      {"process limit", {.processes = 40}, 20},
      {"cgroup pids", {.cgroup_pids = 100}, 50},
      // A quarter of 4 GiB free in threads of 1 MiB and their overhead.
      {"address space", {.address_space_free = uint64_t{4} << 30}, 963},
      {"little address space", {.address_space_free = 64 * kMiB}, 15},
      {"cgroup memory", {.cgroup_memory = 256 * kMiB}, 60},
      {"the smallest wins", {.processes = 30, .cgroup_pids = 100}, 15},
      {"never none", {.processes = 1, .address_space_free = 0}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(task_thread_budget(c.limits, kMiB, 1024), c.budget) << c.what;
  }
}

// The limits of a child whose process and address-space limits are set low.
TEST(ThreadBudget, TheProcessLimitsAreRead) {
  // The limits are lowered in a child because they would otherwise bind the test process and the
  // tests after this one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child answers through its exit status: 3 if the limits could not be set, 1 if a value is
  // wrong, 0 if all fit. Half of the 64 processes gives the bound of 32 threads.
  if (child == 0) {
    const rlimit processes{64, 64};
    const rlimit space{uint64_t{16} << 30, uint64_t{16} << 30};
    if (::setrlimit(RLIMIT_NPROC, &processes) != 0 || ::setrlimit(RLIMIT_AS, &space) != 0) {
      ::_exit(3);
    }
    const ThreadLimits limits = current_thread_limits();
    const bool read = limits.processes == 64u && limits.address_space_free.has_value() &&
                      *limits.address_space_free < (uint64_t{16} << 30) &&
                      *limits.address_space_free > 0;
    ::_exit(read && options_within_limits().max_task_threads <= 32 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tess::runtime
