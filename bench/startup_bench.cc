// Start-up against a prepared data root of 10,000, 100,000 and 1,000,000 chunks (bench_corpus.h):
//
// - StartToFirstKbList: from starting tessaloom-host to its answer to a first kb_list, beside
//   the plain work in the same run: starting a small program that opens the same database
//   with the SQLite C API and runs the one query that answers kb_list (plain_open_query.c).
//   Both are timed from the spawn to the line that carries the answer; medians of
//   interleaved runs (bench_ratio.h). "version_us" is the host started with --version in the
//   same runs: its process start (loading its libraries), before any start-up work.
//   "host_objects" is the number of shared objects the host has mapped once it has answered.
// - FirstSearchDuringWarmUp (1,000,000 chunks): the host is started, and once its vector
//   cache warm-up is due (3.5 s), an evidence_search and a kb_list are sent; the kb_list's
//   answer time from its send shows whether a command waits behind the load. The search,
//   which needs the vectors, is timed from the host's spawn and compared with a fresh process
//   reading the same rows plainly, timed from its spawn (plain_read_ms); the ratio leaves
//   out only the host's deliberate 3 s wait before the warm-up. The sides run in turns
//   first. The load
//   alone against the plain read in one process is search_bench's LoadVectors rows.
//
// Every row prints the machine's load beside it.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_corpus.h"
#include "bench_host.h"
#include "bench_load.h"
#include "bench_ratio.h"

namespace tess::bench {
namespace {

// One start of the host until it answers the first kb_list. The host is left in `host`, so
// that its end, once its input is closed, is not timed.
bool host_first_kb_list(size_t chunks, std::optional<Child>& host) {
  host.emplace(std::vector<std::string>{TESS_HOST_PATH}, host_env(chunks));
  host->send(R"({"id":1,"cmd":"kb_list","args":{}})");
  return host->line_with(R"("id":1)").has_value();
}

// The shared objects (the executable's libraries and those loaded since) a host maps by the
// time it has answered its first kb_list, read from its memory map while it waits for input.
int host_objects_at_first_kb_list(size_t chunks) {
  Child host({TESS_HOST_PATH}, host_env(chunks));
  host.send(R"({"id":1,"cmd":"kb_list","args":{}})");
  if (!host.line_with(R"("id":1)")) return -1;
  std::ifstream maps("/proc/" + std::to_string(host.pid()) + "/maps");
  std::set<std::string> objects;
  for (std::string line; std::getline(maps, line);) {
    const size_t path = line.find('/');
    if (path != std::string::npos && line.find(".so", path) != std::string::npos) {
      objects.insert(line.substr(path));
    }
  }
  return static_cast<int>(objects.size());
}

// The host's process start alone: loading its libraries and printing its version.
bool host_version() {
  Child host({TESS_HOST_PATH, "--version"}, {});
  return host.line_with(".").has_value();
}

// The plain program until it prints its answer, left in `plain` as the host is.
bool plain_open_query(size_t chunks, std::optional<Child>& plain) {
  plain.emplace(std::vector<std::string>{TESS_PLAIN_OPEN_QUERY_PATH, corpus_db(chunks).string()},
                std::vector<std::string>{});
  return plain->line_with("rows").has_value();
}

void start_to_first_kb_list(benchmark::State& state, size_t chunks) {
  if (corpus_home(chunks).empty()) {
    state.SkipWithError("corpus");
    return;
  }
  if (!settle_integrity_check(chunks)) {
    state.SkipWithError("the host did not pass its integrity check");
    return;
  }
  LoadCounter load;
  RatioTimer timer;
  std::vector<double> version_us;
  for (auto _ : state) {
    bool ok = true;
    std::optional<Child> host, plain;
    timer.iteration(
        state, [&] { ok = host_first_kb_list(chunks, host) && ok; },
        [&] { ok = plain_open_query(chunks, plain) && ok; });
    host.reset();
    plain.reset();
    version_us.push_back(RatioTimer::time_us([&] { ok = host_version() && ok; }));
    if (!ok) {
      state.SkipWithError("a side did not answer");
      return;
    }
  }
  timer.report(state);
  load.report(state);
  // How much of the host's time is its process start, before any of its own code runs.
  state.counters["version_us"] = RatioTimer::median(version_us);
  state.counters["host_objects"] = host_objects_at_first_kb_list(chunks);
}

void BM_StartToFirstKbList10k(benchmark::State& s) { start_to_first_kb_list(s, 10'000); }
void BM_StartToFirstKbList100k(benchmark::State& s) { start_to_first_kb_list(s, 100'000); }
void BM_StartToFirstKbList1M(benchmark::State& s) { start_to_first_kb_list(s, 1'000'000); }

// The first search while the start-up warm-up loads the largest knowledge base.
// The setup sequence's wait before the warm-up (kVectorCacheWarmDelay of the host's start).
constexpr double kWarmUpDelayMs = 3000;
void BM_FirstSearchDuringWarmUp1M(benchmark::State& state) {
  constexpr size_t kChunks = 1'000'000;
  if (corpus_home(kChunks).empty() || !settle_integrity_check(kChunks)) {
    state.SkipWithError("corpus");
    return;
  }
  LoadCounter load;
  std::vector<double> search_ms, list_ms, plain_ms;
  // The plain side: a fresh process that reads the same vectors, as the load reads them.
  const auto plain_read = [&]() -> bool {
    const Clock::time_point started = Clock::now();
    Child plain({TESS_PLAIN_OPEN_QUERY_PATH, corpus_db(kChunks).string(), "vectors",
                 std::string(kCorpusKb)},
                {});
    if (!plain.line_with("rows")) return false;
    plain_ms.push_back(ms_since(started));
    return true;
  };
  // Ours, timed from the spawn as the plain side is, so the whole load is counted whenever
  // the search comes.
  const auto host_search = [&]() -> bool {
    const Clock::time_point spawned = Clock::now();
    Child host({TESS_HOST_PATH}, host_env(kChunks));
    host.send(R"({"id":1,"cmd":"kb_list","args":{}})");
    if (!host.line_with(R"("id":1)")) return false;
    // The warm-up starts 3 s after start-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const Clock::time_point sent = Clock::now();
    host.send(R"({"id":2,"cmd":"evidence_search","args":{"query":"lantern meeting","kbId":")" +
              std::string(kCorpusKb) + R"("}})");
    host.send(R"({"id":3,"cmd":"kb_list","args":{}})");
    if (!host.line_with(R"("id":3)")) return false;
    list_ms.push_back(ms_since(sent));
    if (!host.line_with(R"("id":2)")) return false;
    search_ms.push_back(ms_since(spawned));
    host.close_input();
    return true;
  };
  for (auto _ : state) {
    // In turns first, so neither side always finds the file's pages as the other left them.
    const bool plain_first = plain_ms.size() % 2 == 1;
    if (!(plain_first ? plain_read() && host_search() : host_search() && plain_read())) {
      state.SkipWithError("a side did not answer");
      return;
    }
    state.SetIterationTime(search_ms.back() / 1e3);
  }
  const double search = RatioTimer::median(search_ms);
  const double plain = RatioTimer::median(plain_ms);
  state.counters["evidence_search_ms"] = search;
  state.counters["kb_list_ms"] = RatioTimer::median(list_ms);
  state.counters["plain_read_ms"] = plain;
  // The start-up waits on purpose before it loads; all else from the spawn is counted.
  state.counters["ratio"] = (search - kWarmUpDelayMs) / plain;
  load.report(state);
}

BENCHMARK(BM_StartToFirstKbList10k)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstKbList100k)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstKbList1M)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSearchDuringWarmUp1M)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess::bench
