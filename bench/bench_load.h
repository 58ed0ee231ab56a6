// The machine's load beside every comparing row: the one-minute load average when the row
// started and when it ended, so a figure taken on a busy machine says so. Counters "load_start"
// and "load_end".
#pragma once

#include <benchmark/benchmark.h>

#include <fstream>

namespace tess::bench {

inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

class LoadCounter {
 public:
  LoadCounter() : start_(load_average()) {}
  void report(benchmark::State& state) const {
    state.counters["load_start"] = start_;
    state.counters["load_end"] = load_average();
  }

 private:
  double start_;
};

}  // namespace tess::bench
