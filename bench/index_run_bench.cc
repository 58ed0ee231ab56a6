// A whole index run over small text documents on a real database file, with the hashing
// embedder: documents per second, and how long the run holds the database lock per document
// (the time every other command waits behind it). Run it under
// `strace -f -c -e trace=fsync,fdatasync` to count what the run costs in syncs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/ids.h"
#include "indexing/run/index_run.h"
#include "platform/headless/headless_shell.h"
#include "runtime/runtime.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace tess::indexing {
namespace {

class BenchRoot {
 public:
  BenchRoot()
      : path_(std::filesystem::temp_directory_path() / ("tess-bench-" + random_uuid_simple())) {
    std::filesystem::create_directories(path_ / "files");
  }
  ~BenchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::vector<std::filesystem::path> write_documents(const std::filesystem::path& dir, int64_t n) {
  std::vector<std::filesystem::path> paths;
  for (int64_t i = 0; i < n; ++i) {
    paths.push_back(dir / ("note-" + std::to_string(i) + ".txt"));
    std::ofstream(paths.back()) << "Note " << i << " of the benchmark corpus.\n"
                                << "It mentions a meeting about the local knowledge assistant.\n"
                                << "A third line with a few more words for the chunker.\n";
  }
  return paths;
}

void BM_IndexRunSmallTextDocuments(benchmark::State& state) {
  BenchRoot root;
  auto conn = store::open_database((root.path() / "tessaloom.db").string());
  if (!conn.ok()) {
    state.SkipWithError(conn.error().message().c_str());
    return;
  }
  auto app = store::new_app_state(std::move(conn).value(), root.path(), "", nullptr, nullptr);
  {
    auto db = app->db.lock();
    Status ok = db->exec(
        "INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_bench', 'Bench', 't', 't')");
    if (ok.ok()) ok = store::set_setting(*db, "embed_provider", "hash");
    if (ok.ok()) ok = store::set_setting(*db, "embed_dim", "384");
    if (!ok.ok()) {
      state.SkipWithError(ok.error().message().c_str());
      return;
    }
  }
  const std::vector<std::filesystem::path> paths =
      write_documents(root.path() / "files", state.range(0));
  runtime::Runtime runtime;
  platform::HeadlessOptions shell_options;
  shell_options.runtime = &runtime;  // events go nowhere
  platform::HeadlessShell shell(std::move(shell_options));

  DbLockStats lock_stats;
  IndexRunOptions options;
  options.lock_stats = &lock_stats;
  ImportResult result;
  for (auto _ : state) {
    result = run_index_job(shell, *app, "kb_bench", paths, "upload", false, options);
  }
  runtime.shutdown();
  if (result.indexed != state.range(0)) {
    state.SkipWithError(("indexed only " + std::to_string(result.indexed)).c_str());
    return;
  }
  const auto docs = static_cast<double>(result.indexed);
  state.counters["docs"] = benchmark::Counter(docs, benchmark::Counter::kIsRate);
  state.counters["db_lock_us_per_doc"] =
      static_cast<double>(lock_stats.held_ns.load()) / 1000.0 / docs;
  state.counters["db_holds_per_doc"] = static_cast<double>(lock_stats.holds.load()) / docs;
}
BENCHMARK(BM_IndexRunSmallTextDocuments)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess::indexing
