// The processor time of a piece of work on the calling thread, for tests that compare how
// the cost of two inputs grows: the processor time of one thread varies far less on a busy
// machine than the wall clock, and the least of a few runs is the least disturbed one.
#pragma once

#include <time.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace tess::testing {

inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least processor time of `a` over `b`, each run `rounds` times, in turns.
template <typename A, typename B>
double least_cpu_ratio(int rounds, A&& a, B&& b) {
  double least_a = std::numeric_limits<double>::max();
  double least_b = std::numeric_limits<double>::max();
  for (int i = 0; i < rounds; ++i) {
    double start = thread_cpu_seconds();
    a();
    least_a = std::min(least_a, thread_cpu_seconds() - start);
    start = thread_cpu_seconds();
    b();
    least_b = std::min(least_b, thread_cpu_seconds() - start);
  }
  return least_a / std::max(least_b, 1e-9);
}

}  // namespace tess::testing
