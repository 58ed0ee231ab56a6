// The local embedding engine handle that the application state holds (`AppState.embedder`):
// how the local model is loaded and run, the worker pool it runs on, and a seam through which
// another runner can stand in for the model (tests). The model itself is loaded from
// `model_dir` on first use (local_model/local_model.h); while its files are missing the local
// provider fails with the error of the missing model, never by quietly using another embedder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "indexing/embed_types.h"
#include "runtime/idle_call.h"

namespace tess::indexing {

// Runs the local model. Blocking: called on a task's own thread, one call at a time per
// model folder. Returns one 384-value vector per text, in input order.
class LocalEmbedder {
 public:
  virtual ~LocalEmbedder() = default;
  virtual Result<Vectors> embed(std::span<const std::string> texts,
                                const EmbedProgress& progress) = 0;
};

// The files of the model folder, in the order they are read.
inline constexpr const char* kLocalModelFiles[] = {"tokenizer.json", "config.json",
                                                   "special_tokens_map.json",
                                                   "tokenizer_config.json", "model_optimized.onnx"};

struct EmbedEngine {
  std::filesystem::path model_dir;  // the resources folder "embedding"
  uint64_t batch_size = 16;         // texts per model call; 0 counts as 1
  uint64_t intra_threads = 1;       // intra-operator threads of the inference session
  // The session's threads spin between the steps of a model call and stop when it returns.
  bool allow_spinning = true;
  bool sort_by_length = true;
  // The runtime's memory arena serves the model calls and is given back once the model has
  // been idle (LocalModelHold), so neither a spinning thread nor the arena outlasts the work.
  bool cpu_mem_arena = true;
  // Stands in for the model of `model_dir` when set (tests). Set before the engine is shared
  // and never replaced.
  std::shared_ptr<LocalEmbedder> runner;
  // The runtime on whose blocking workers local embedding runs; set by start-up before the
  // engine is shared, and it outlives every use. Engines built without one (unit tests of
  // callers) embed on the calling thread and give the model's memory back as each call ends.
  runtime::Runtime* workers = nullptr;
  // With `workers`, the model's working memory is given back once it has not been used for
  // this long.
  std::chrono::milliseconds release_after_idle = runtime::kModelMemoryIdle;
};

// An engine with the start-up values (batch 16, spinning while a call runs, length-sorted,
// the arena while the work lasts).
std::shared_ptr<EmbedEngine> new_embed_engine(std::filesystem::path model_dir,
                                              uint64_t intra_threads,
                                              std::shared_ptr<LocalEmbedder> runner = nullptr);

// The intra-operator threads of the local embedding model: cores - 1, at least 1.
uint64_t embed_intra_threads(unsigned cores);

}  // namespace tess::indexing
