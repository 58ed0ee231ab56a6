// evidence_search through tessaloom-host at 10,000, 100,000 and 1,000,000 chunks: the host is
// started on the corpus's data root (bench_host.h), and each search is one request line sent
// to it, timed from the send to the line that carries its answer, so the row counts what the
// interface waits for: the reading of the line, the dispatch, the search on the runtime's
// task, the JSON of the evidence and the write. Beside it in the same run, in turns first,
// the sum of the plain parts of the search done in this process (bench_plain_search.h) and
// the same round trip through another process: the request sent to `cat` and a line of the
// last answer's length read back, so both sides cross the pipes there and back. A
// first search loads the knowledge base's vectors into the cache, and the timed searches
// start once the start-up warm-up is past, so they find the matrix cached and nothing else
// running. "answered" counts the answers that carried evidence; "cpu_ratio" is the processor
// time the host used over all timed searches against that of the plain parts (the host's
// count comes in clock ticks, hence the many iterations).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench_corpus.h"
#include "bench_host.h"
#include "bench_load.h"
#include "bench_plain_search.h"
#include "bench_ratio.h"

namespace tess::bench {
namespace {

// The start-up warm-up begins 3 s after start (kVectorCacheWarmDelay of the host's start);
// with the matrix already cached it only counts the knowledge bases' vectors.
constexpr auto kPastWarmUp = std::chrono::milliseconds(4500);

void evidence_through_host(benchmark::State& state, size_t chunks) {
  if (corpus_home(chunks).empty() || !settle_integrity_check(chunks)) {
    state.SkipWithError("corpus");
    return;
  }
  LoadCounter load;
  const std::string query = "lantern meeting";
  PlainEvidence plain(corpus_db(chunks).string(), {"\"lantern\"", "\"meeting\""});
  const Clock::time_point spawned = Clock::now();
  Child host({TESS_HOST_PATH}, host_env(chunks));
  Child echo({"/bin/cat"}, {});
  if (!plain.ok() || !host.ok() || !echo.ok()) {
    state.SkipWithError("database, host or cat");
    return;
  }
  int next_id = 0;
  size_t answered = 0;
  std::string last_answer;
  // One request and its answer; the ids are quoted, so one never matches the start of another.
  const auto search = [&]() -> bool {
    const std::string id = "\"s" + std::to_string(++next_id) + "\"";
    host.send(R"({"id":)" + id + R"(,"cmd":"evidence_search","args":{"query":")" + query +
              R"(","kbId":")" + std::string(kCorpusKb) + R"("}})");
    const std::optional<std::string> answer = host.line_with(R"("id":)" + id);
    if (!answer) return false;
    answered += answer->find("chunkId") != std::string::npos ? 1 : 0;
    last_answer = *answer;
    return true;
  };
  // The plain side's round trip: its request line to `cat`, then the plain search, then a
  // line as long as the host's answer back, as the host reads a line and writes its answer.
  int plain_id = 0;
  const auto plain_search = [&]() -> bool {
    const std::string id = "\"p" + std::to_string(++plain_id) + "\"";
    const std::string request = R"({"id":)" + id + R"(,"cmd":"evidence_search","args":{"query":")" +
                                query + R"(","kbId":")" + std::string(kCorpusKb) + R"("}})";
    echo.send(request);
    if (!echo.line_with(R"("id":)" + id)) return false;
    plain.search(query);
    const std::string reply = R"({"id":)" + id + "," + last_answer.substr(1);
    echo.send(reply);
    return echo.line_with(R"({"id":)" + id + ",").has_value();
  };
  if (!search()) {
    state.SkipWithError("the host did not answer");
    return;
  }
  std::this_thread::sleep_until(spawned + kPastWarmUp);
  answered = 0;
  RatioTimer timer;
  double plain_cpu_us = 0;
  const double host_cpu_start = process_cpu_us(host.pid());
  bool ok = true;
  for (auto _ : state) {
    timer.iteration(
        state, [&] { ok = search() && ok; },
        [&] {
          const double before = RatioTimer::process_cpu_us();
          ok = plain_search() && ok;
          plain_cpu_us += RatioTimer::process_cpu_us() - before;
        });
    if (!ok) {
      state.SkipWithError("the host did not answer");
      return;
    }
  }
  // The host waits for its next line while the plain side runs, so its processor time over
  // the loop is that of its searches.
  const double host_cpu_us = process_cpu_us(host.pid()) - host_cpu_start;
  timer.report(state);
  state.counters["cpu_ratio"] = plain_cpu_us > 0 ? host_cpu_us / plain_cpu_us : 0;
  load.report(state);
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["threads"] = static_cast<double>(plain.threads());
}

void BM_EvidenceThroughHost10k(benchmark::State& s) { evidence_through_host(s, 10'000); }
void BM_EvidenceThroughHost100k(benchmark::State& s) { evidence_through_host(s, 100'000); }
void BM_EvidenceThroughHost1M(benchmark::State& s) { evidence_through_host(s, 1'000'000); }

BENCHMARK(BM_EvidenceThroughHost10k)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvidenceThroughHost100k)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvidenceThroughHost1M)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess::bench
