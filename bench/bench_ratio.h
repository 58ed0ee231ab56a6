// The ratio line every comparing bench prints: the project's work and the same work done
// plainly, timed alternately in one run, each as its median over the iterations; the side
// that runs first changes every iteration, so neither always finds the caches as the other
// left them. The benchmark's own time is the project's; "plain_us" and "ratio" (project /
// plain) stand beside it, and "cpu_ratio", the same ratio of the processor time of the whole
// process (every thread), which other programs on a busy machine disturb far less than the
// wall clock (but which counts a thread that spins). Register with ->UseManualTime().
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace tess::bench {

class RatioTimer {
 public:
  template <typename Fn>
  static double time_us(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
  }

  // One iteration: the project's work and the plain work, in turns first.
  template <typename Project, typename Plain>
  void iteration(benchmark::State& state, Project&& project, Plain&& plain) {
    if (ours_.size() % 2 == 0) {
      measure(project, ours_, ours_cpu_);
      measure(plain, plain_, plain_cpu_);
    } else {
      measure(plain, plain_, plain_cpu_);
      measure(project, ours_, ours_cpu_);
    }
    state.SetIterationTime(ours_.back() / 1e6);
  }

  void report(benchmark::State& state) const {
    const double ours = median(ours_);
    const double theirs = median(plain_);
    state.counters["project_us"] = ours;
    state.counters["plain_us"] = theirs;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    const double theirs_cpu = median(plain_cpu_);
    state.counters["cpu_ratio"] = theirs_cpu > 0 ? median(ours_cpu_) / theirs_cpu : 0;
  }

  static double process_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
  }

  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }

 private:
  template <typename Fn>
  static void measure(Fn&& fn, std::vector<double>& wall, std::vector<double>& cpu) {
    const double cpu_start = process_cpu_us();
    wall.push_back(time_us(fn));
    cpu.push_back(process_cpu_us() - cpu_start);
  }

  std::vector<double> ours_;
  std::vector<double> plain_;
  std::vector<double> ours_cpu_;
  std::vector<double> plain_cpu_;
};

}  // namespace tess::bench
