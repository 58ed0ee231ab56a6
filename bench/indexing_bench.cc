// The two hot paths of indexing that need no model or network: chunking 100 MB of mixed
// English and Chinese pages (the counter "MB" is megabytes of page text per second), and
// embedding 10,000 chunks with the hashing embedder ("chunks" per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench_ratio.h"
#include "indexing/hash_embedder.h"
#include "text/chunk.h"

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
    std::vector<text::TextChunk> out =
        text::chunk_text(pages, text::kChunkSize, text::kChunkOverlap);
    chunks = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                            benchmark::Counter::kIsIterationInvariantRate);
  state.counters["chunks_made"] = static_cast<double>(chunks);
}
BENCHMARK(BM_ChunkMixedText)->Unit(benchmark::kMillisecond)->Iterations(3);

// Real chunks of the corpus, as the index run would embed them.
std::vector<std::string> embed_texts_of_corpus() {
  std::vector<BenchPage> pages = make_corpus(8u << 20);
  std::vector<text::TextChunk> chunks =
      text::chunk_text(pages, text::kChunkSize, text::kChunkOverlap);
  std::vector<std::string> texts;
  for (size_t i = 0; texts.size() < kEmbedChunks; ++i) {
    texts.push_back(chunks[i % chunks.size()].text);
  }
  return texts;
}

void BM_HashEmbedChunks(benchmark::State& state) {
  const std::vector<std::string> texts = embed_texts_of_corpus();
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

// The plain work of the hashing embedder: the characters of the text with ASCII capitals
// mapped and white space dropped, FNV-1a of every 1-, 2- and 3-gram into signed buckets,
// then the L2 normalisation.
std::vector<float> plain_hash_embed(std::string_view text, size_t dim) {
  std::vector<float> v(dim, 0.0f);
  std::string kept;
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (b == ' ' || b == '\n' || b == '\t' || (len == 3 && text.substr(i, 3) == "\u3000")) {
      i += len;
      continue;
    }
    starts.push_back(kept.size());
    for (size_t k = 0; k < len && i + k < text.size(); ++k) {
      const char c = text[i + k];
      kept.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    i += len;
  }
  starts.push_back(kept.size());
  const size_t n = starts.size() - 1;
  for (size_t g = 1; g <= 3; ++g) {
    const float weight = g == 1 ? 0.5f : 1.0f;
    for (size_t i = 0; i + g <= n; ++i) {
      uint64_t h = 0xcbf29ce484222325ULL;
      for (size_t k = starts[i]; k < starts[i + g]; ++k) {
        h ^= static_cast<uint8_t>(kept[k]);
        h *= 0x100000001b3ULL;
      }
      v[h % dim] += ((h >> 33) & 1) != 0 ? -weight : weight;
    }
  }
  float sum = 0;
  for (float x : v) sum += x * x;
  if (sum > 0) {
    const float norm = std::sqrt(sum);
    for (float& x : v) x = x / norm;
  }
  return v;
}

// The project's embedder beside the plain loop on the same chunks: "ratio" is the project's
// time over the plain loop's (medians of the iterations).
void BM_HashEmbedVsPlainLoop(benchmark::State& state) {
  const std::vector<std::string> texts = embed_texts_of_corpus();
  EmbedConfig config;
  config.provider = "hash";
  config.dim = 384;
  bench::RatioTimer timer;
  for (auto _ : state) {
    timer.iteration(
        state, [&] { benchmark::DoNotOptimize(hash_embed_all(texts, config)); },
        [&] {
          for (const std::string& t : texts) benchmark::DoNotOptimize(plain_hash_embed(t, 384));
        });
  }
  timer.report(state);
}
BENCHMARK(BM_HashEmbedVsPlainLoop)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess::indexing
