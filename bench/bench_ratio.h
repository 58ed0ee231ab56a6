// The ratio line every comparing bench prints: the project's work and the same work done
// plainly, timed alternately in one run, each as its median over the iterations; the side
// that runs first changes every iteration, so neither always finds the caches as the other
// left them. The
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

  // One iteration: the project's work and the plain work, in turns first.
  template <typename Project, typename Plain>
  void iteration(benchmark::State& state, Project&& project, Plain&& plain) {
    double ours = 0;
    double theirs = 0;
    if (ours_.size() % 2 == 0) {
      ours = time_us(project);
      theirs = time_us(plain);
    } else {
      theirs = time_us(plain);
      ours = time_us(project);
    }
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
