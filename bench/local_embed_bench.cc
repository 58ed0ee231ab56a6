// The local embedding model beside the plain work: a user's own code that creates the ONNX
// Runtime environment, a session with the runtime's default options (only the thread count
// set, to ours) and runs the same padded batches of the same model. Ours tokenises, sorts,
// pads, runs and pools the same passages the way an index run does (calls of 64 passages
// inside a LocalModelHold), once as runs that follow each other and once as a run after an
// idle pause, which takes the working memory (and its page faults) again. Each row is one
// stand-in encoder at one thread count; the sides run in turns (each round in an order drawn
// at random) and each row prints the medians of five rounds, their ratio (goal: at most 1.15),
// the load average of the machine when the row ended, and beside them the ratio of the run
// after an idle pause (after_idle_ratio) and of our work with the earlier session settings
// (no spinning, no arena: earlier_ratio). The encoders (embedding_encoder_4 and
// embedding_encoder_12: 4 and 12 layers of width 384, random weights) cost what small real
// sentence-embedding models cost. The tokenizer alone is measured in MB of text per second on
// one thread.
//
//   build/bench/tess_bench_local_embed [--benchmark_filter=Encoder12]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "indexing/embed_engine.h"
#include "indexing/local_model/local_model.h"
#include "indexing/local_model/onnx_runner.h"
#include "indexing/tokenizer/tokenizer.h"
#include "interleaved.h"
#include "plain_onnx.h"
#include "runtime/cpu_info.h"
#include "runtime/runtime.h"
#include "store/file_io.h"

namespace tess::indexing {
namespace {

namespace fs = std::filesystem;

const fs::path kStandIn = TESS_STAND_IN_MODELS;
constexpr size_t kPassages = 2000;
constexpr size_t kPassageChars = 400;
constexpr size_t kRunBatch = 64;  // texts per embedding call of an index run
constexpr int kRepetitions = 5;

constexpr const char* kWords[] = {
    "the",     "harbour", "lighthouse", "keeper",  "report", "tidal",     "energy", "turbine",
    "of",      "and",     "river",      "station", "market", "history",   "music",  "north",
    "Seaweed", "farming", "quarterly",  "bridge",  "garden", "knowledge", "index",  "answer",
    "zephyr",  "quokka",  "fjord",      "xylem",   "2026",   "v3.14",     "naïve",  "café",
};

void die(const char* what, const std::string& message) {
  std::fprintf(stderr, "local_embed_bench: %s: %s\n", what, message.c_str());
  std::exit(1);
}

std::vector<std::string> make_passages() {
  std::vector<std::string> out;
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (size_t i = 0; i < kPassages; ++i) {
    std::string text = "passage: ";
    // Lengths spread from 300 to 500 characters, so sorting has something to do.
    const size_t want = kPassageChars - 100 + (i * 37) % 201;
    while (text.size() < want) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      text += kWords[(state >> 33) % std::size(kWords)];
      text += (state >> 20) % 11 == 0 ? ". " : " ";
    }
    out.push_back(std::move(text));
  }
  return out;
}

const std::vector<std::string>& passages() {
  static const std::vector<std::string> texts = make_passages();
  return texts;
}

const Tokenizer& tokenizer() {
  static const Tokenizer t = [] {
    Result<std::string> json = store::read_whole_file(kStandIn / "embedding" / "tokenizer.json");
    if (!json.ok()) die("tokenizer.json", json.error().message());
    Result<Tokenizer> made = Tokenizer::from_json(*json);
    if (!made.ok()) die("tokenizer", made.error().message());
    return std::move(made).value();
  }();
  return t;
}

// The model batches our side feeds the session: each call's passages sorted stably by token
// count, 16 per batch, padded to the batch's longest with the pad id and mask 0. The plain
// side gets them ready.
struct PaddedBatch {
  std::vector<int64_t> shape;
  std::vector<int64_t> ids, mask;
};

std::vector<PaddedBatch> padded_batches(std::span<const std::string> texts, size_t batch_size,
                                        const fs::path& model_dir) {
  std::vector<Encoding> encodings;
  for (const std::string& t : texts) {
    Result<Encoding> e = tokenizer().encode(t);
    if (!e.ok()) die("encode", e.error().message());
    encodings.push_back(std::move(e).value());
  }
  // Each call of kRunBatch passages is sorted on its own, as local_embed_batch sorts it.
  std::vector<size_t> order(texts.size());
  std::iota(order.begin(), order.end(), size_t{0});
  for (size_t call = 0; call < order.size(); call += kRunBatch) {
    const auto end =
        order.begin() + static_cast<std::ptrdiff_t>(std::min(order.size(), call + kRunBatch));
    std::stable_sort(
        order.begin() + static_cast<std::ptrdiff_t>(call), end,
        [&](size_t a, size_t b) { return encodings[a].ids.size() < encodings[b].ids.size(); });
  }
  Result<std::string> json = store::read_whole_file(model_dir / "tokenizer.json");
  Result<std::string> specials = store::read_whole_file(model_dir / "special_tokens_map.json");
  if (!json.ok() || !specials.ok()) die("tokenizer files", "cannot be read");
  const int64_t pad = padding_id(tokenizer(), *json, *specials);
  std::vector<PaddedBatch> out;
  for (size_t start = 0; start < order.size();) {
    // A batch never spans two calls.
    const size_t call_end = std::min(order.size(), (start / kRunBatch + 1) * kRunBatch);
    const size_t end = std::min(call_end, start + batch_size);
    size_t seq = 1;
    for (size_t k = start; k < end; ++k) seq = std::max(seq, encodings[order[k]].ids.size());
    PaddedBatch batch;
    batch.shape = {static_cast<int64_t>(end - start), static_cast<int64_t>(seq)};
    batch.ids.assign((end - start) * seq, pad);
    batch.mask.assign((end - start) * seq, 0);
    for (size_t k = start; k < end; ++k) {
      const std::vector<int64_t>& ids = encodings[order[k]].ids;
      std::copy(ids.begin(), ids.end(), batch.ids.begin() + (k - start) * seq);
      std::fill_n(batch.mask.begin() + (k - start) * seq, ids.size(), 1);
    }
    out.push_back(std::move(batch));
    start = end;
  }
  return out;
}

// The model folder under a name of its own for each row: a model slot belongs to a folder,
// and each row's engine must load its own session with its own thread count.
fs::path row_folder(const fs::path& model_dir, int threads, const char* settings) {
  const fs::path link = fs::temp_directory_path() / ("tess-bench-" + model_dir.filename().string() +
                                                     "-" + std::to_string(threads) + "-" +
                                                     settings + "-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_directory_symlink(model_dir, link, ec);
  if (ec) die("link", ec.message());
  return link;
}

// How the engine of a side is set up.
enum class Settings {
  kInARow,     // the start-up settings; runs follow each other, so the memory stays
  kAfterIdle,  // the start-up settings; each run starts with the memory given back
  kEarlier,    // the earlier settings: no spinning, no arena
};

EmbedEngine loaded_engine(const fs::path& folder, int threads, Settings settings,
                          runtime::Runtime& workers) {
  EmbedEngine engine;
  engine.model_dir = folder;
  engine.intra_threads = static_cast<uint64_t>(threads);
  if (settings == Settings::kInARow) {
    // The memory would go back only after an hour without a run.
    engine.workers = &workers;
    engine.release_after_idle = std::chrono::hours(1);
  }
  if (settings == Settings::kEarlier) {
    engine.allow_spinning = false;
    engine.cpu_mem_arena = false;
  }
  if (Status s = init_local_model(engine); !s.ok()) die("load", s.error().message());
  return engine;
}

// Our side runs twice in each round: as runs that follow each other (the model keeps its
// memory, as a plain program does: "ratio") and as a run after an idle pause, whose memory
// was given back ("after_idle_ratio"). Our work with the earlier session settings runs in the
// same rounds ("earlier_ratio"), so the row also shows what the settings changed.
void embed_versus_plain(benchmark::State& state, const char* folder, size_t count) {
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                         : static_cast<int>(runtime::available_parallelism());
  const fs::path model_dir = kStandIn / folder;
  runtime::Runtime workers;
  const fs::path links[] = {row_folder(model_dir, threads, "in-a-row"),
                            row_folder(model_dir, threads, "after-idle"),
                            row_folder(model_dir, threads, "earlier")};
  const EmbedEngine in_a_row = loaded_engine(links[0], threads, Settings::kInARow, workers);
  const EmbedEngine after_idle = loaded_engine(links[1], threads, Settings::kAfterIdle, workers);
  const EmbedEngine earlier = loaded_engine(links[2], threads, Settings::kEarlier, workers);
  bench::PlainOnnxSession plain(model_dir / "model_optimized.onnx", threads);
  const std::span<const std::string> texts(passages().data(), count);
  std::vector<PaddedBatch> batches = padded_batches(texts, in_a_row.batch_size, model_dir);

  const auto embed_with = [&](const EmbedEngine& e) {
    LocalModelHold run(e);
    for (size_t start = 0; start < texts.size(); start += kRunBatch) {
      Result<Vectors> got =
          local_embed_batch(e, texts.subspan(start, std::min(kRunBatch, count - start)), {});
      if (!got.ok()) die("embed", got.error().message());
      benchmark::DoNotOptimize(got->data());
    }
  };
  const std::function<void()> sides[] = {
      [&] { embed_with(in_a_row); },
      [&] {
        for (const PaddedBatch& batch : batches) {
          const bench::PlainInput inputs[] = {
              {"input_ids", batch.shape, batch.ids.data(), batch.ids.size() * sizeof(int64_t),
               ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64},
              {"attention_mask", batch.shape, batch.mask.data(),
               batch.mask.size() * sizeof(int64_t), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64},
          };
          plain.run(inputs);
        }
      },
      [&] { embed_with(after_idle); },
      [&] { embed_with(earlier); },
  };
  std::vector<bench::SideTimes> times;
  for (auto _ : state) {
    for (const std::function<void()>& side : sides) side();  // the first runs plan memory
    times = bench::interleaved_medians(kRepetitions, sides);
  }
  for (const fs::path& link : links) fs::remove(link);
  state.counters["threads"] = threads;
  state.counters["passages"] = static_cast<double>(count);
  bench::report_pair(state, times[0], times[1]);
  state.counters["after_idle_ratio"] = times[2].wall_s / times[1].wall_s;
  state.counters["earlier_ratio"] = times[3].wall_s / times[1].wall_s;
}

// About 0.2 s (4 layers) and 0.6 s (12 layers) a batch of 16 on one thread of this machine:
// 320 and 160 passages keep a row under a minute and a half.
void BM_Encoder4VersusPlainOnnx(benchmark::State& state) {
  embed_versus_plain(state, "embedding_encoder_4", 320);
}
BENCHMARK(BM_Encoder4VersusPlainOnnx)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Encoder12VersusPlainOnnx(benchmark::State& state) {
  embed_versus_plain(state, "embedding_encoder_12", 160);
}
BENCHMARK(BM_Encoder12VersusPlainOnnx)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Tokenize(benchmark::State& state) {
  const std::vector<std::string>& texts = passages();
  size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      Result<Encoding> e = tokenizer().encode(t);
      benchmark::DoNotOptimize(e);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6 * state.iterations(),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tess::indexing
