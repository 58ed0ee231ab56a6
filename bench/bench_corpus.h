// The generated knowledge bases the search and start-up benchmarks share (see
// retrieval/testing/corpus.h), built once per size into the build tree's bench-cache/ and
// reused: each is a data root, bench-cache/corpus-<chunks>/Tessaloom/tessaloom.db, so the
// host can be started on it with HOME=bench-cache/corpus-<chunks>.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tess::bench {

inline constexpr std::string_view kCorpusKb = "kb_bench";
inline constexpr uint64_t kCorpusDim = 64;

// The home folder whose data root holds the corpus of `chunks` chunks, built on first use;
// empty when it cannot be built.
std::filesystem::path corpus_home(size_t chunks);

// Its database file.
std::filesystem::path corpus_db(size_t chunks);

}  // namespace tess::bench
