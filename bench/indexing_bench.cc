// The two hot paths of indexing that need no model or network: chunking 100 MB of mixed
// English and Chinese pages (the counter "MB" is megabytes of page text per second), and
// embedding 10,000 chunks with the hashing embedder ("chunks" per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "indexing/hash_embedder.h"
#include "indexing/text/chunk.h"

namespace tess::indexing {
namespace {

constexpr size_t kCorpusBytes = 100u << 20;
constexpr size_t kPageChars = 1600;
constexpr size_t kEmbedChunks = 10000;

struct BenchPage {
  uint32_t page = 0;
  std::string text;
};

// Sentences of both scripts, ended by ASCII and CJK sentence ends and by line breaks, so
// every branch of the sentence walk and the packing runs.
constexpr std::string_view kSentences[] = {
    "The quick brown fox jumps over the lazy dog near the river bank. ",
    "Version 3.14 of the report was released on Monday; nobody read it! ",
    "这是一个用于测试分块速度的中文句子，其中包含逗号和冒号：但不会切分。",
    "知识库中的每个文档都会被切分成较短的片段！",
    "Is this the last line of the paragraph?\n",
    "检索时会同时使用向量和关键词；结果再合并。",
    "Short line without punctuation\n",
};

// Deterministic pages of about kPageChars characters until `bytes` are reached.
std::vector<BenchPage> make_corpus(size_t bytes) {
  std::vector<BenchPage> pages;
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  size_t total = 0;
  uint32_t number = 1;
  while (total < bytes) {
    BenchPage page{number++, {}};
    size_t chars = 0;
    while (chars < kPageChars) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const std::string_view s = kSentences[(state >> 33) % std::size(kSentences)];
      page.text.append(s);
      chars += s.size() / 2;  // roughly; only the page count depends on it
    }
    total += page.text.size();
    pages.push_back(std::move(page));
  }
  return pages;
}

const std::vector<BenchPage>& corpus() {
  static const std::vector<BenchPage> pages = make_corpus(kCorpusBytes);
  return pages;
}

void BM_ChunkMixedText(benchmark::State& state) {
  const std::vector<BenchPage>& pages = corpus();
  size_t bytes = 0;
  for (const BenchPage& p : pages) bytes += p.text.size();
  size_t chunks = 0;
  for (auto _ : state) {
    std::vector<TextChunk> out = chunk_text(pages, kChunkSize, kChunkOverlap);
    chunks = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                            benchmark::Counter::kIsIterationInvariantRate);
  state.counters["chunks_made"] = static_cast<double>(chunks);
}
BENCHMARK(BM_ChunkMixedText)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HashEmbedChunks(benchmark::State& state) {
  // Real chunks of the corpus, as the index run would embed them.
  std::vector<BenchPage> pages = make_corpus(8u << 20);
  std::vector<TextChunk> chunks = chunk_text(pages, kChunkSize, kChunkOverlap);
  std::vector<std::string> texts;
  for (size_t i = 0; texts.size() < kEmbedChunks; ++i) {
    texts.push_back(chunks[i % chunks.size()].text);
  }
  EmbedConfig config;
  config.provider = "hash";
  config.dim = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::vector<float>> vectors = hash_embed_all(texts, config);
    benchmark::DoNotOptimize(vectors.data());
  }
  state.counters["chunks"] = benchmark::Counter(static_cast<double>(texts.size()),
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HashEmbedChunks)->Arg(384)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tess::indexing
