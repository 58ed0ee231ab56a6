// A whole folder mount: 10,000 small text files mounted into a fresh knowledge base with the
// hashing embedder, timed from the kb_mount call to the run's "index:done" event. Reports
// files per second; the walk, the row inserts and the index run are all inside.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "base/ids.h"
#include "base/json.h"
#include "library/kb_mount.h"
#include "platform/headless/headless_shell.h"
#include "runtime/runtime.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace tess::library {
namespace {

constexpr int64_t kFiles = 10'000;

class BenchDir {
 public:
  BenchDir()
      : path_(std::filesystem::temp_directory_path() /
              ("tess-mount-bench-" + random_uuid_simple())) {
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// 100 folders of 100 notes each.
void write_corpus(const std::filesystem::path& dir) {
  for (int64_t i = 0; i < kFiles; ++i) {
    const std::filesystem::path folder = dir / ("part-" + std::to_string(i / 100));
    if (i % 100 == 0) std::filesystem::create_directories(folder);
    std::ofstream(folder / ("note-" + std::to_string(i) + ".txt"))
        << "Note " << i << " of the mounted corpus.\n"
        << "It mentions a meeting about the local knowledge assistant.\n";
  }
}

// Counts "index:done" events so the benchmark can wait for the mount's run.
class DoneWaiter {
 public:
  void on_event(std::string_view name) {
    if (name != "index:done") return;
    {
      std::lock_guard lock(mu_);
      ++done_;
    }
    cv_.notify_all();
  }
  void wait_for(int64_t count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t done_ = 0;
};

void BM_MountTenThousandFiles(benchmark::State& state) {
  BenchDir root;
  const std::filesystem::path corpus = root.path() / "corpus";
  write_corpus(corpus);
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path data = root.path() / ("data-" + std::to_string(round++));
    std::filesystem::create_directories(data);
    auto conn = store::open_database((data / "tessaloom.db").string());
    if (!conn.ok()) {
      state.SkipWithError(conn.error().message().c_str());
      return;
    }
    auto app = store::new_app_state(std::move(conn).value(), data, "", nullptr, nullptr);
    {
      auto db = app->db.lock();
      (void)db->exec(
          "INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_bench', 'B', 't', 't')");
      (void)store::set_setting(*db, "embed_provider", "hash");
    }
    DoneWaiter waiter;
    runtime::Runtime runtime;
    platform::HeadlessShell shell(platform::HeadlessOptions{
        .resource_dir = {},
        .on_event = [&waiter](std::string_view name, const OrderedJson&) { waiter.on_event(name); },
        .runtime = &runtime,
        .dialog_script = {}});
    shell.manage(app);
    state.ResumeTiming();

    Result<ImportResult> mounted = kb_mount(shell, *app, "kb_bench", corpus.string(), false);
    if (!mounted.ok() || mounted->queued != kFiles) {
      state.SkipWithError("the mount did not queue every file");
      return;
    }
    waiter.wait_for(1);

    state.PauseTiming();
    runtime.shutdown();
    state.ResumeTiming();
  }
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(kFiles),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_MountTenThousandFiles)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tess::library
