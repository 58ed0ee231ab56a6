// The folder walk of a mount and of the scan preview over a large tree: 100,000 files in
// 5,000 folders, tested against the default ignore rules. Reports files per second. The
// tree is built once under the temporary folder and removed at exit; after the first pass
// the directory entries come from the kernel's cache, so this measures the walk and the
// rule matching rather than the disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "library/core/folder_walk.h"
#include "library/core/ignore_rules.h"
#include "library/core/scan_preview.h"

namespace tess::library {
namespace {

constexpr int kTopFolders = 50;
constexpr int kSubfoldersPerTop = 99;  // 50 + 50 * 99 = 5,000 folders
constexpr int kFilesPerFolder = 20;    // 5,000 * 20 = 100,000 files
constexpr int64_t kFiles = int64_t{kTopFolders} * (1 + kSubfoldersPerTop) * kFilesPerFolder;

// A mix of what a project folder holds: documents, code, and names the default rules
// ignore by suffix or prefix (logs, temporaries, bytecode, maps, Office lock files).
constexpr std::array<std::string_view, kFilesPerFolder> kNames = {
    "notes.md",      "readme.txt", "paper.pdf",   "report.docx", "data.csv",
    "main.py",       "app.js",     "style.css",   "config.json", "photo.png",
    "run.log",       "cache.tmp",  "mod.pyc",     "app.min.js",  "app.js.map",
    "~$report.docx", "Makefile",   "archive.zip", "slides.pptx", "book.epub"};

class BenchTree {
 public:
  BenchTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tess-walk-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    char name[32];
    for (int t = 0; t < kTopFolders; ++t) {
      std::snprintf(name, sizeof name, "area%02d", t);
      const std::filesystem::path top = root_ / name;
      fill(top);
      for (int s = 0; s < kSubfoldersPerTop; ++s) {
        std::snprintf(name, sizeof name, "topic%02d", s);
        fill(top / name);
      }
    }
  }
  ~BenchTree() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  BenchTree(const BenchTree&) = delete;
  BenchTree& operator=(const BenchTree&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  static void fill(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (std::string_view file : kNames) std::ofstream(folder / file) << "x";
  }

  std::filesystem::path root_;
};

const BenchTree& tree() {
  static const BenchTree instance;
  return instance;
}

void report(benchmark::State& state) {
  state.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ScanPreview(benchmark::State& state) {
  const std::filesystem::path& root = tree().root();
  if (root.empty()) {
    state.SkipWithError("cannot create the bench tree");
    return;
  }
  int64_t seen = 0;
  for (auto _ : state) {
    const ScanPreview preview = scan_kb_folder(root, DEFAULT_IGNORE_RULES, false);
    seen = preview.total_files;
    benchmark::DoNotOptimize(preview);
  }
  if (seen != kFiles) state.SkipWithError("walk did not visit every file");
  report(state);
}
BENCHMARK(BM_ScanPreview)->Unit(benchmark::kMillisecond);

void BM_CollectMountFiles(benchmark::State& state) {
  const std::filesystem::path& root = tree().root();
  if (root.empty()) {
    state.SkipWithError("cannot create the bench tree");
    return;
  }
  for (auto _ : state) {
    auto files = collect_mount_files(root, DEFAULT_IGNORE_RULES);
    benchmark::DoNotOptimize(files);
  }
  report(state);
}
BENCHMARK(BM_CollectMountFiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess::library
