// The local embedding model on two stand-in model folders: 2,000 passages of about 400
// characters through local_embed_batch (tokenise, sort, pad, run, pool), beside a bare ONNX
// Runtime run of the very same padded batches through the C API in the same process (no
// tokenizer, no pooling, no copies). "overhead" = our time / the bare time (goal: at most
// 1.10), by the wall clock and, less disturbed by a busy machine, by the process's CPU time.
// The tiny stand-in ("embedding", about 0.1 ms per passage) shows our own work at its
// largest share; the encoder ("embedding_encoder": 6 layers of width 384, the size of a small
// real sentence-embedding model, on the first 320 passages) shows it at a real model's cost.
// The tokenizer alone is measured in MB of text per second on one thread (goal: at least 20).
#include <benchmark/benchmark.h>
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "indexing/embed_engine.h"
#include "indexing/local_model/local_model.h"
#include "indexing/local_model/onnx_runner.h"
#include "indexing/tokenizer/tokenizer.h"
#include "runtime/cpu_info.h"
#include "store/file_io.h"

namespace tess::indexing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kModelDir = TESS_STAND_IN_MODELS "/embedding";
const fs::path kEncoderDir = TESS_STAND_IN_MODELS "/embedding_encoder";
constexpr size_t kPassages = 2000;
constexpr size_t kPassageChars = 400;
constexpr size_t kEncoderPassages = 320;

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

EmbedEngine loaded_engine(const fs::path& model_dir) {
  EmbedEngine made;
  made.model_dir = model_dir;
  made.intra_threads =
      indexing::embed_intra_threads(runtime::processor_core_count(runtime::system_core_counts()));
  if (Status s = init_local_model(made); !s.ok()) die("load", s.error().message());
  return made;
}

const Tokenizer& tokenizer() {
  static const Tokenizer t = [] {
    Result<std::string> json = store::read_whole_file(kModelDir / "tokenizer.json");
    if (!json.ok()) die("tokenizer.json", json.error().message());
    Result<Tokenizer> made = Tokenizer::from_json(*json);
    if (!made.ok()) die("tokenizer", made.error().message());
    return std::move(made).value();
  }();
  return t;
}

// The batches local_embed_batch builds: sorted stably by token count, 16 per batch, padded to
// the batch's longest with the pad id and mask 0.
struct PaddedBatch {
  std::vector<std::string> texts;  // the batch's passages, in the sorted order
  std::vector<int64_t> shape;
  std::vector<int64_t> ids, mask;
};

std::vector<PaddedBatch> padded_batches(const EmbedEngine& engine,
                                        std::span<const std::string> texts) {
  std::vector<Encoding> encodings;
  for (const std::string& t : texts) {
    Result<Encoding> e = tokenizer().encode(t);
    if (!e.ok()) die("encode", e.error().message());
    encodings.push_back(std::move(e).value());
  }
  std::vector<size_t> order(texts.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return encodings[a].ids.size() < encodings[b].ids.size();
  });
  Result<std::string> json = store::read_whole_file(kModelDir / "tokenizer.json");
  Result<std::string> specials = store::read_whole_file(kModelDir / "special_tokens_map.json");
  const int64_t pad = padding_id(tokenizer(), *json, *specials);
  std::vector<PaddedBatch> out;
  const size_t b = engine.batch_size;
  for (size_t start = 0; start < order.size(); start += b) {
    const size_t end = std::min(order.size(), start + b);
    size_t seq = 1;
    for (size_t k = start; k < end; ++k) seq = std::max(seq, encodings[order[k]].ids.size());
    PaddedBatch batch;
    batch.shape = {static_cast<int64_t>(end - start), static_cast<int64_t>(seq)};
    batch.ids.assign((end - start) * seq, pad);
    batch.mask.assign((end - start) * seq, 0);
    for (size_t k = start; k < end; ++k) {
      batch.texts.push_back(texts[order[k]]);
      const std::vector<int64_t>& ids = encodings[order[k]].ids;
      std::copy(ids.begin(), ids.end(), batch.ids.begin() + (k - start) * seq);
      std::fill_n(batch.mask.begin() + (k - start) * seq, ids.size(), 1);
    }
    out.push_back(std::move(batch));
  }
  return out;
}

// ONNX Runtime on its own, with the session options of the engine.
class BareSession {
 public:
  BareSession(const fs::path& model_dir, const EmbedEngine& engine) {
    api_ = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    check(api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env_));
    OrtSessionOptions* options = nullptr;
    check(api_->CreateSessionOptions(&options));
    check(api_->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
    check(api_->AddSessionConfigEntry(options, "session.inter_op.allow_spinning", "0"));
    check(api_->DisableCpuMemArena(options));
    check(api_->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
    check(api_->SetIntraOpNumThreads(options, static_cast<int>(engine.intra_threads)));
    const std::string path = (model_dir / "model_optimized.onnx").string();
    check(api_->CreateSession(env_, path.c_str(), options, &session_));
    api_->ReleaseSessionOptions(options);
    check(api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory_));
  }

  void run(PaddedBatch& batch) {
    OrtValue* inputs[2] = {nullptr, nullptr};
    check(api_->CreateTensorWithDataAsOrtValue(
        memory_, batch.ids.data(), batch.ids.size() * sizeof(int64_t), batch.shape.data(), 2,
        ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[0]));
    check(api_->CreateTensorWithDataAsOrtValue(
        memory_, batch.mask.data(), batch.mask.size() * sizeof(int64_t), batch.shape.data(), 2,
        ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[1]));
    const char* input_names[] = {"input_ids", "attention_mask"};
    const char* output_names[] = {"last_hidden_state"};
    OrtValue* output = nullptr;
    check(api_->Run(session_, nullptr, input_names, inputs, 2, output_names, 1, &output));
    float* data = nullptr;
    check(api_->GetTensorMutableData(output, reinterpret_cast<void**>(&data)));
    benchmark::DoNotOptimize(data[0]);
    api_->ReleaseValue(output);
    api_->ReleaseValue(inputs[0]);
    api_->ReleaseValue(inputs[1]);
  }

 private:
  void check(OrtStatus* status) {
    if (status == nullptr) return;
    die("onnx runtime", api_->GetErrorMessage(status));
  }
  const OrtApi* api_ = nullptr;
  OrtEnv* env_ = nullptr;
  OrtSession* session_ = nullptr;
  OrtMemoryInfo* memory_ = nullptr;
};

// Wall time and the CPU time of the whole process (every inference thread), in seconds.
struct Spent {
  double wall = 0, cpu = 0;
};

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename F>
Spent measure(F&& work) {
  const double cpu = process_cpu_seconds();
  const Clock::time_point start = Clock::now();
  work();
  return {std::chrono::duration<double>(Clock::now() - start).count(), process_cpu_seconds() - cpu};
}

// One model folder and the first `count` passages: its engine, the bare session and the
// padded batches of those passages.
struct Subject {
  Subject(const fs::path& dir, size_t count)
      : texts(passages().begin(), passages().begin() + static_cast<std::ptrdiff_t>(count)),
        engine(loaded_engine(dir)),
        bare(dir, engine),
        batches(padded_batches(engine, texts)) {}
  std::vector<std::string> texts;
  EmbedEngine engine;
  BareSession bare;
  std::vector<PaddedBatch> batches;
};

// The two sides alternate batch by batch: local_embed_batch on a batch's 16 passages (which
// tokenises, sorts, pads, runs and pools them) against the bare run of the same padded batch.
// Each side keeps its best time per batch over the rounds and the sums are compared, so a
// busy machine, which slows seconds of one side rather than single batches, moves the ratio
// little. The whole 2,000 passages in one call are timed too, for passages per second.
void embed_versus_bare(benchmark::State& state, Subject& subject) {
  std::vector<PaddedBatch>& batches = subject.batches;
  std::vector<Spent> ours(batches.size(), {1e9, 1e9}), plain(batches.size(), {1e9, 1e9});
  const auto keep_best = [](Spent& best, const Spent& now) {
    best = {std::min(best.wall, now.wall), std::min(best.cpu, now.cpu)};
  };
  double whole = 1e9;
  for (auto _ : state) {
    for (size_t i = 0; i < batches.size(); ++i) {
      keep_best(ours[i], measure([&] {
                  Result<Vectors> got = local_embed_batch(subject.engine, batches[i].texts, {});
                  if (!got.ok()) die("embed", got.error().message());
                  benchmark::DoNotOptimize(got->data());
                }));
      keep_best(plain[i], measure([&] { subject.bare.run(batches[i]); }));
    }
    whole = std::min(whole, measure([&] {
                              Result<Vectors> got =
                                  local_embed_batch(subject.engine, subject.texts, {});
                              if (!got.ok()) die("embed", got.error().message());
                            }).wall);
  }
  Spent ours_sum, plain_sum;
  for (size_t i = 0; i < batches.size(); ++i) {
    ours_sum = {ours_sum.wall + ours[i].wall, ours_sum.cpu + ours[i].cpu};
    plain_sum = {plain_sum.wall + plain[i].wall, plain_sum.cpu + plain[i].cpu};
  }
  const double n = static_cast<double>(subject.texts.size());
  state.counters["passages"] = n;
  state.counters["ours_passages/s"] = n / ours_sum.wall;
  state.counters["bare_passages/s"] = n / plain_sum.wall;
  state.counters["ours_one_call_passages/s"] = n / whole;
  state.counters["overhead"] = ours_sum.wall / plain_sum.wall;
  state.counters["overhead_cpu"] = ours_sum.cpu / plain_sum.cpu;
}

void BM_LocalEmbedVersusBareOnnx(benchmark::State& state) {
  static Subject tiny(kModelDir, kPassages);
  embed_versus_bare(state, tiny);
}
BENCHMARK(BM_LocalEmbedVersusBareOnnx)->Unit(benchmark::kMillisecond)->Iterations(10);

// The encoder costs about 200 times the tiny model per passage (some 50 ms a passage on a
// loaded machine), so it embeds the first 320 passages (20 batches), three rounds a side.
void BM_LocalEmbedEncoderVersusBareOnnx(benchmark::State& state) {
  static Subject encoder(kEncoderDir, kEncoderPassages);
  embed_versus_bare(state, encoder);
}
BENCHMARK(BM_LocalEmbedEncoderVersusBareOnnx)->Unit(benchmark::kMillisecond)->Iterations(3);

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
