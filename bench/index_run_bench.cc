// A whole index run over small text documents on a real database file, with the hashing
// embedder: documents per second, and how long the run holds the database lock per document
// (the time every other command waits behind it). The last bench runs 10,000 files both
// ways in one run: the index run, and the plain work into the same schema (read, chunk,
// embed, insert the same rows, one transaction per 100 files); its counters are the two
// rates, their ratio and the syncs per document of each, counted by a VFS around SQLite's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/ids.h"
#include "indexing/embed_config.h"
#include "indexing/hash_embedder.h"
#include "indexing/run/index_run.h"
#include "platform/headless/headless_shell.h"
#include "runtime/runtime.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/docs/doc_ids.h"
#include "sync_counting_vfs.h"
#include "text/chunk.h"

namespace tess::indexing {
namespace {

// A scratch folder with a random name, so runs side by side do not share files. Both benches
// declare it before the databases opened inside it; locals go in reverse order, so the folder is
// removed last.
class BenchRoot {
 public:
  BenchRoot()
      : path_(std::filesystem::temp_directory_path() / ("tess-bench-" + random_uuid_simple())) {
    std::filesystem::create_directories(path_ / "files");
  }
  ~BenchRoot() {
    // The overload taking an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folder must already exist, since the streams are not checked. Each stream is a temporary
// that closes at the end of its statement, so a file is flushed before the next one begins. The
// number in the first line makes the texts differ.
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

// Folder, database, settings and files are prepared before the loop, so only run_index_job is
// timed. The bench is registered for a single iteration; a second would run over a database that
// already holds these documents.
void BM_IndexRunSmallTextDocuments(benchmark::State& state) {
  BenchRoot root;
  auto conn = store::open_database((root.path() / "tessaloom.db").string());
  if (!conn.ok()) {
    state.SkipWithError(conn.error().message().c_str());
    return;
  }
  auto app = store::new_app_state(std::move(conn).value(), root.path(), "", nullptr, nullptr);
  {
    // The inner scope gives the lock back before the index run, which needs the same database.
    // Each later step runs only if the one before it succeeded, so the message shown is that of
    // the first failure.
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
  // Declared before the shell, which is handed a pointer to it, so it outlives the shell.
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
  // A run that skipped files would give figures for less work than the row claims, so the row
  // becomes an error. This also keeps the divisions below from seeing zero documents for the
  // registered sizes.
  if (result.indexed != state.range(0)) {
    state.SkipWithError(("indexed only " + std::to_string(result.indexed)).c_str());
    return;
  }
  // As a rate the count is divided by the elapsed time: 1000 documents in 2 s show as 500 per
  // second.
  const auto docs = static_cast<double>(result.indexed);
  state.counters["docs"] = benchmark::Counter(docs, benchmark::Counter::kIsRate);
  // Nanoseconds to microseconds, then per document: 50,000,000 ns held over 1000 documents is 50.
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

// Made as a function-local static, so the VFS is installed once per process although the bench is
// repeated. It has to come before the databases are opened, as SQLite picks a connection's VFS at
// opening.
struct Installed {
  Installed() { (void)bench::install_sync_counting_vfs(); }
};

// One database per side, each with the knowledge base and the hashing embedder configured.
Result<std::shared_ptr<store::AppState>> bench_state(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  TESS_ASSIGN_OR_RETURN(sqlite::Connection conn,
                        store::open_database((root / "tessaloom.db").string()));
  TESS_TRY(conn.exec(
      "INSERT INTO kbs(id, name, created_at, updated_at) VALUES('kb_bench', 'Bench', 't', 't')"));
  TESS_TRY(store::set_setting(conn, "embed_provider", "hash"));
  TESS_TRY(store::set_setting(conn, "embed_dim", "384"));
  return store::new_app_state(std::move(conn), root, "", nullptr, nullptr);
}

// The same rows as the index run writes, plainly: read, chunk, embed, insert, one
// transaction per 100 files at the connection's settings.
Status plain_insert(sqlite::Connection& conn, const std::vector<std::filesystem::path>& paths) {
  // Provider and width must match the settings bench_state stores, or the two sides would do
  // different embedding work. The fingerprint depends on the configuration alone, so one value
  // serves every vector row.
  EmbedConfig config;
  config.provider = "hash";
  config.dim = 384;
  const uint64_t space = space_fingerprint(compute_embed_signature(config));
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement doc,
      conn.prepare("INSERT INTO docs(id, kb_id, name, path, doc_type, size_bytes, status, "
                   "progress, source, updated_at, hash, searchable) "
                   "VALUES(?1,'kb_bench',?2,?3,'TXT',?4,'indexed',100,'upload','t',?5,1)"));
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement page,
      conn.prepare("INSERT INTO pages(doc_id, page, ord, text) VALUES(?1,1,0,?2)"));
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement chunk,
      conn.prepare("INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, "
                   "tokens, created_at) VALUES(?1,?2,'kb_bench',?3,?4,?5,?6,'t')"));
  TESS_ASSIGN_OR_RETURN(sqlite::Statement vector,
                        conn.prepare("INSERT INTO vectors(chunk_id, kb_id, dim, vec, space) "
                                     "VALUES(?1,'kb_bench',?2,?3,?4)"));
  // With 250 paths the batches are 0-99, 100-199 and 200-249, the minimum cutting the last one
  // short. The bench's 10,000 files make 100 transactions.
  for (size_t start = 0; start < paths.size(); start += 100) {
    TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
    for (size_t i = start; i < std::min(paths.size(), start + 100); ++i) {
      std::ifstream in(paths[i], std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string id = store::find_doc_id(conn, "kb_bench", paths[i]);
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so each of
      // the four statements is reset before it is bound again.
      TESS_TRY(doc.reset());
      // The last value goes into the hash column: the text's length in decimal, so no digest is
      // computed on this side.
      TESS_TRY(doc.bind_all(id, paths[i].filename().string(), paths[i].string(),
                            static_cast<int64_t>(text.size()), std::to_string(text.size())));
      TESS_TRY(doc.run());
      TESS_TRY(page.reset());
      TESS_TRY(page.bind_all(id, text));
      TESS_TRY(page.run());
      // The whole file is page 1, the same number the pages row and the chunk rows carry.
      const std::vector<parsing::PageText> pages = {{1, text}};
      const std::vector<text::TextChunk> chunks =
          text::chunk_text(pages, text::kChunkSize, text::kChunkOverlap);
      for (size_t c = 0; c < chunks.size(); ++c) {
        // The id comes from the document id and the chunk's position, and is written to both the
        // chunks and the vectors row, which ties the two together.
        const std::string chunk_id = store::chunk_id(id, c);
        TESS_TRY(chunk.reset());
        TESS_TRY(chunk.bind_all(chunk_id, id, int64_t{1}, static_cast<int64_t>(c), chunks[c].text,
                                int64_t{10}));
        TESS_TRY(chunk.run());
        const std::vector<float> v = hash_embed_text(chunks[c].text, 384);
        TESS_TRY(vector.reset());
        // The vector is stored as its raw floats, 384 times 4 or 1536 bytes. The named variable
        // keeps them alive until the statement has run.
        TESS_TRY(vector.bind_all(
            chunk_id, int64_t{384},
            sqlite::Blob(reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(float)),
            space_to_column(space)));
        TESS_TRY(vector.run());
      }
    }
    // Reached only when every row of the batch went in; a failing step returns earlier and leaves
    // the batch uncommitted.
    TESS_TRY(tx.commit());
  }
  return ok_status();
}

// Both sides read the same files but write to databases of their own, so neither meets the other's
// rows. Everything is built anew in each iteration; manual timing keeps that work out of the
// reported time.
void BM_IndexRun10kFilesVsPlainInsert(benchmark::State& state) {
  static Installed installed;
  constexpr int64_t kFiles = 10'000;
  for (auto _ : state) {
    BenchRoot root;
    const std::vector<std::filesystem::path> paths = write_documents(root.path() / "files", kFiles);
    auto run_app = bench_state(root.path() / "run");
    auto plain_app = bench_state(root.path() / "plain");
    if (!run_app.ok() || !plain_app.ok()) {
      state.SkipWithError("database");
      return;
    }
    runtime::Runtime runtime;
    platform::HeadlessOptions shell_options;
    shell_options.runtime = &runtime;
    platform::HeadlessShell shell(std::move(shell_options));

    // The counter keeps running, so each side's share is a difference. It is read after both
    // databases are open, which leaves the syncs of opening and configuring them out.
    uint64_t syncs = bench::sync_count();
    const auto t0 = std::chrono::steady_clock::now();
    const ImportResult result =
        run_index_job(shell, **run_app, "kb_bench", paths, "upload", false, IndexRunOptions{});
    const auto t1 = std::chrono::steady_clock::now();
    const uint64_t run_syncs = bench::sync_count() - syncs;
    syncs = bench::sync_count();
    Status plain = [&] {
      // The lock is taken once and held for the whole insert, inside the timed span.
      auto db = (*plain_app)->db.lock();
      return plain_insert(*db, paths);
    }();
    const auto t2 = std::chrono::steady_clock::now();
    const uint64_t plain_syncs = bench::sync_count() - syncs;
    // Shut down after the last clock reading, so neither side is charged for it.
    runtime.shutdown();
    if (result.indexed != kFiles || !plain.ok()) {
      state.SkipWithError(plain.ok() ? "not every file was indexed"
                                     : plain.error().message().c_str());
      return;
    }
    const double run_s = std::chrono::duration<double>(t1 - t0).count();
    const double plain_s = std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(run_s);
    state.counters["run_files_per_s"] = kFiles / run_s;
    state.counters["plain_files_per_s"] = kFiles / plain_s;
    // Above 1 the index run is the faster side. With 4 s for the run and 3 s for the plain insert,
    // the rates are 2500 and about 3333 files per second and this is 0.75.
    state.counters["speed_vs_plain"] = plain_s / run_s;
    state.counters["run_syncs_per_doc"] = static_cast<double>(run_syncs) / kFiles;
    state.counters["plain_syncs_per_doc"] = static_cast<double>(plain_syncs) / kFiles;
  }
}
BENCHMARK(BM_IndexRun10kFilesVsPlainInsert)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess::indexing
