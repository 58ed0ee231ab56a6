// The ratio line every comparing bench prints: the project's work and the same work done
// plainly, timed alternately in one run, each as its median over the iterations. The
// benchmark's own time is the project's; "plain_us" and "ratio" (project / plain) stand
// beside it. Register with ->UseManualTime().
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

  // One iteration: the project's work, then the plain work.
  template <typename Project, typename Plain>
  void iteration(benchmark::State& state, Project&& project, Plain&& plain) {
    const double ours = time_us(project);
    const double theirs = time_us(plain);
    ours_.push_back(ours);
    plain_.push_back(theirs);
    state.SetIterationTime(ours / 1e6);
  }

  void report(benchmark::State& state) const {
    const double ours = median(ours_);
    const double theirs = median(plain_);
    state.counters["project_us"] = ours;
    state.counters["plain_us"] = theirs;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  }

  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }

 private:
  std::vector<double> ours_;
  std::vector<double> plain_;
};

}  // namespace tess::bench
