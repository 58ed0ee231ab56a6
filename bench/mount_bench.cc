// A whole folder mount: 10,000 small text files mounted into a fresh knowledge base with the
// hashing embedder, timed from the kb_mount call to the run's "index:done" event (the walk,
// the row inserts and the index run are all inside), beside the plain work in the same run
// (see bench_ratio.h): walking the same folder, reading every file and inserting the same
// documents, pages, chunks and vectors with the SQLite C API in one transaction, into a
// database of the same schema, journal and synchronous setting. The vectors come from the
// same hashing embedder on both sides: it stands for the model, whose work both sides do.
// Reports files per second of each side and the machine's load.
//
// ThroughHost is the same mount as a user's interface makes it: a kb_mount line sent to a
// running tessaloom-host (its data root prepared by an earlier start that chose the hashing
// embedder and made the knowledge base), timed from the line's send to the run's
// "index:done" line on the host's output, beside the same plain insert.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/ids.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "bench_child.h"
#include "bench_load.h"
#include "bench_ratio.h"
#include "indexing/hash_embedder.h"
#include "library/kb_mount.h"
#include "platform/headless/headless_shell.h"
#include "runtime/runtime.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/docs/doc_ids.h"

namespace tess::library {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kFiles = 10'000;
// What the hashing embedder gives for the default configured width.
constexpr uint64_t kDim = 384;

class BenchDir {
 public:
  BenchDir() : path_(fs::temp_directory_path() / ("tess-mount-bench-" + random_uuid_simple())) {
    fs::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// 100 folders of 100 notes each.
void write_corpus(const fs::path& dir) {
  for (int64_t i = 0; i < kFiles; ++i) {
    const fs::path folder = dir / ("part-" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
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

// A fresh data root with the schema and a knowledge base, ready to be mounted into.
std::shared_ptr<store::AppState> fresh_state(const fs::path& data) {
  fs::create_directories(data);
  auto conn = store::open_database((data / "tessaloom.db").string());
  if (!conn.ok()) return nullptr;
  auto app = store::new_app_state(std::move(conn).value(), data, "", nullptr, nullptr);
  auto db = app->db.lock();
  (void)db->exec(
      "INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_bench', 'B', 't', 't')");
  (void)store::set_setting(*db, "embed_provider", "hash");
  return app;
}

// A fresh database of the same schema for the plain side.
bool fresh_plain_db(const fs::path& file) {
  fs::create_directories(file.parent_path());
  auto conn = store::open_database(file.string());
  return conn.ok() &&
         conn->exec(
                 "INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_bench', 'B', "
                 "'t', 't')")
             .ok();
}

// The plain insert of the folder: one transaction of prepared INSERTs; returns the files.
// Its rows are ours, ids among them: a document's id is the hash of its path, so the indexes
// on the ids take every insert at a random place, as ours do.
int64_t plain_mount(const fs::path& corpus, const fs::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK) return 0;
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr);
  const char* sql[] = {
      "INSERT INTO docs(id, kb_id, name, path, doc_type, size_bytes, status, progress, source, "
      "updated_at, hash, searchable) VALUES(?1,'kb_bench',?2,?3,'TXT',?4,'indexed',100,'folder',"
      "'t','',1)",
      "INSERT INTO pages(doc_id, page, ord, text) VALUES(?1,1,0,?2)",
      "INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
      "VALUES(?1,?2,'kb_bench',1,0,?3,10,'t')",
      "INSERT INTO vectors(chunk_id, kb_id, dim, vec, space) VALUES(?1,'kb_bench',?2,?3,1)"};
  sqlite3_stmt* stmt[4];
  for (int i = 0; i < 4; ++i) sqlite3_prepare_v2(db, sql[i], -1, &stmt[i], nullptr);
  int64_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
    const std::string doc = store::plain_doc_id(entry.path());
    const std::string chunk = doc + "_c0000";
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    const std::vector<float> v = indexing::hash_embed_text(text, kDim);
    for (sqlite3_stmt* s : stmt) sqlite3_reset(s);
    sqlite3_bind_text(stmt[0], 1, doc.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt[0], 2, name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt[0], 3, path.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt[0], 4, static_cast<int64_t>(text.size()));
    sqlite3_bind_text(stmt[1], 1, doc.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt[1], 2, text.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt[2], 1, chunk.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt[2], 2, doc.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt[2], 3, text.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt[3], 1, chunk.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt[3], 2, static_cast<int64_t>(v.size()));
    sqlite3_bind_blob(stmt[3], 3, v.data(), static_cast<int>(v.size() * sizeof(float)),
                      SQLITE_STATIC);
    for (sqlite3_stmt* s : stmt) sqlite3_step(s);
  }
  for (sqlite3_stmt* s : stmt) sqlite3_finalize(s);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return files;
}

int64_t count_rows(const fs::path& file, const char* table) {
  auto conn = sqlite::Connection::open(file.string());
  if (!conn.ok()) return -1;
  auto stmt = conn->prepare(std::string("SELECT COUNT(*) FROM ") + table);
  if (!stmt.ok() || !stmt->step().value_or(false)) return -1;
  return stmt->int64(0).value_or(-1);
}

// The first table whose rows the two databases do not count alike, with both counts; empty
// when they hold the same rows.
std::string differing_rows(const fs::path& ours, const fs::path& plain) {
  for (const char* table : {"docs", "pages", "chunks", "vectors"}) {
    const int64_t mine = count_rows(ours, table);
    const int64_t theirs = count_rows(plain, table);
    if (mine != theirs) {
      return std::string("the sides differ in ") + table + ": " + std::to_string(mine) +
             " against " + std::to_string(theirs);
    }
  }
  return {};
}

void report_mount(benchmark::State& state, const bench::RatioTimer& timer,
                  const bench::LoadCounter& load) {
  timer.report(state);
  load.report(state);
  const double ours_us = state.counters["project_us"];
  const double plain_us = state.counters["plain_us"];
  state.counters["files_per_s"] = ours_us > 0 ? kFiles / (ours_us / 1e6) : 0;
  state.counters["plain_files_per_s"] = plain_us > 0 ? kFiles / (plain_us / 1e6) : 0;
}

// A temporary folder with the corpus both sides mount, and fresh places for each round: our
// side's folder and the plain side's database.
class MountRounds {
 public:
  MountRounds() { write_corpus(corpus()); }
  fs::path corpus() const { return dir_.path() / "corpus"; }
  struct Round {
    fs::path ours;
    fs::path plain_db;
  };
  Round next(const std::string& ours_name) {
    const std::string n = std::to_string(round_++);
    return {dir_.path() / (ours_name + "-" + n), dir_.path() / ("plain-" + n) / "plain.db"};
  }

 private:
  BenchDir dir_;
  int64_t round_ = 0;
};

void BM_MountTenThousandFiles(benchmark::State& state) {
  bench::LoadCounter load;
  MountRounds rounds;
  const fs::path corpus = rounds.corpus();
  bench::RatioTimer timer;
  for (auto _ : state) {
    const auto [data, plain] = rounds.next("data");
    std::shared_ptr<store::AppState> app = fresh_state(data);
    if (!app || !fresh_plain_db(plain)) {
      state.SkipWithError("database");
      return;
    }
    DoneWaiter waiter;
    runtime::Runtime runtime;
    platform::HeadlessShell shell(platform::HeadlessOptions{
        .resource_dir = {},
        .on_event = [&waiter](std::string_view name, const OrderedJson&) { waiter.on_event(name); },
        .runtime = &runtime,
        .dialog_script = {}});
    shell.manage(app);
    bool queued = false;
    int64_t plain_files = 0;
    timer.iteration(
        state,
        [&] {
          Result<ImportResult> mounted = kb_mount(shell, *app, "kb_bench", corpus.string(), false);
          queued = mounted.ok() && mounted->queued == kFiles;
          if (queued) waiter.wait_for(1);
        },
        [&] { plain_files = plain_mount(corpus, plain); });
    runtime.shutdown();
    if (!queued || plain_files != kFiles) {
      state.SkipWithError("a side did not take every file");
      return;
    }
    // The same rows on both sides.
    if (const std::string differ = differing_rows(data / "tessaloom.db", plain); !differ.empty()) {
      state.SkipWithError(differ.c_str());
      return;
    }
  }
  report_mount(state, timer, load);
}

BENCHMARK(BM_MountTenThousandFiles)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// The id of the knowledge base an answer line of kb_create carries; empty when it has none.
std::string created_kb_id(const std::optional<std::string>& line) {
  if (!line) return {};
  Result<Json> parsed = parse_json(*line);
  if (!parsed.ok() || !parsed->contains("ok") || !(*parsed)["ok"].is_object()) return {};
  return (*parsed)["ok"].value("id", "");
}

// A data root where the hashing embedder is chosen and one empty knowledge base exists,
// made by a start of the host that then ends; the knowledge base's id, empty on failure.
std::string prepare_host_home(const fs::path& home) {
  fs::create_directories(home);
  bench::Child host({TESS_HOST_PATH}, {"HOME=" + home.string()});
  host.send(R"({"id":1,"cmd":"settings_set","args":{"key":"embed_provider","value":"hash"}})");
  if (!host.line_with(R"("id":1)")) return {};
  host.send(R"({"id":2,"cmd":"kb_create","args":{"name":"B"}})");
  return created_kb_id(host.line_with(R"("id":2)"));
}

void BM_MountTenThousandFilesThroughHost(benchmark::State& state) {
  bench::LoadCounter load;
  MountRounds rounds;
  const fs::path corpus = rounds.corpus();
  bench::RatioTimer timer;
  for (auto _ : state) {
    const auto [home, plain] = rounds.next("home");
    const std::string kb_id = prepare_host_home(home);
    if (kb_id.empty() || !fresh_plain_db(plain)) {
      state.SkipWithError("data root");
      return;
    }
    // Ended before its database is counted: its last connection's close checkpoints the log.
    std::optional<bench::Child> host;
    host.emplace(std::vector<std::string>{TESS_HOST_PATH},
                 std::vector<std::string>{"HOME=" + home.string()});
    // The host has finished its start once it answers.
    host->send(R"({"id":1,"cmd":"kb_list","args":{}})");
    if (!host->line_with(R"("id":1)")) {
      state.SkipWithError("the host did not start");
      return;
    }
    const std::string mount_line =
        json_text(Json{{"id", 2},
                       {"cmd", "kb_mount"},
                       {"args", {{"id", kb_id}, {"path", corpus.string()}, {"watch", false}}}});
    bool done = false;
    int64_t plain_files = 0;
    timer.iteration(
        state,
        [&] {
          host->send(mount_line);
          done = host->line_with(R"("event":"index:done")").has_value();
        },
        [&] { plain_files = plain_mount(corpus, plain); });
    host.reset();
    if (!done || plain_files != kFiles) {
      state.SkipWithError("a side did not take every file");
      return;
    }
    const fs::path db = home / "Tessaloom" / "tessaloom.db";
    if (const std::string differ = differing_rows(db, plain); !differ.empty()) {
      state.SkipWithError(differ.c_str());
      return;
    }
  }
  report_mount(state, timer, load);
}

BENCHMARK(BM_MountTenThousandFilesThroughHost)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

}  // namespace
}  // namespace tess::library
