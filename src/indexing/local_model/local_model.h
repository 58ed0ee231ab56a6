// The local embedding model: one slot per model folder, shared by the whole process, that
// loads the model's five files once and keeps either the loaded runner or the text of the
// failed load (sticky until reset_local_model_error), and the batch embedding on top of it.
//
// All of it is blocking: call it on a blocking worker of the runtime, never on a task
// thread. A slot's lock is held for a whole load and for a whole local_embed_batch call, so
// all local embedding of one folder runs one call at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "indexing/embed_engine.h"
#include "indexing/embed_types.h"
#include "indexing/local_model/model_runner.h"
#include "runtime/idle_call.h"
#include "runtime/poison_mutex.h"

namespace tess::indexing {

inline constexpr size_t kLocalModelDim = 384;

struct LocalModelSlot {
  std::shared_ptr<ModelRunner> model;             // final once set
  std::optional<std::string> error;               // the last failed load
  size_t holds = 0;                               // living LocalModelHolds of the folder
  std::optional<runtime::IdleCall> idle_release;  // made on first use
};

using SharedModelSlot = std::shared_ptr<runtime::PoisonMutex<LocalModelSlot>>;

// The slot of `model_dir`, created empty on first request; it lives until the process ends.
SharedModelSlot local_model_slot(const std::filesystem::path& model_dir);

// The loaded model keeps its working memory (the runtime's arena, the padded batches) from
// one local_embed_batch call to the next, and gives it back once the folder has been idle for
// the engine's `release_after_idle` (at once as each call ends for an engine without
// `workers`), so an idle program holds none. While a hold lives nothing is given back: an
// index run holds one for its whole length, and the idle time counts from its end. A failure
// to give the memory back is written to standard error ("embedding: ..."). Blocking: the end
// of a hold waits for the call in progress.
class LocalModelHold {
 public:
  explicit LocalModelHold(const EmbedEngine& engine);
  ~LocalModelHold();
  LocalModelHold(const LocalModelHold&) = delete;
  LocalModelHold& operator=(const LocalModelHold&) = delete;

 private:
  SharedModelSlot slot_;
  runtime::Runtime* workers_;
  std::chrono::milliseconds idle_;
};

// Makes sure the model of the engine's folder is loaded. Errors: "embed_onnx_lock: poisoned
// lock: another task failed inside", the recorded load failure (no file is touched), or the
// new failure of load_local_model_files (then recorded).
Status init_local_model(const EmbedEngine& engine);

// Forgets a recorded load failure unless a model is loaded, so the next use loads again.
// A marked slot lock is used all the same.
void reset_local_model_error(const EmbedEngine& engine);

// Reads the five files of the model folder in order and builds the runner. Errors:
// "embed_onnx_file:<path>: <system error>" for the first file that cannot be read, the
// runtime environment's error, "embed_onnx_init: <description>" when the runner cannot be
// built.
Result<std::shared_ptr<ModelRunner>> load_local_model_files(const EmbedEngine& engine);

// One 384-value vector per text, in input order; an empty list returns at once. Texts are
// sorted stably by token count (when the engine says so) and cut into batches of
// `batch_size`; `progress` gets (batches done, batches) after each batch, on this thread.
// Errors: those of the load, "embed_onnx: <runner error>", "embed_onnx: unexpected vector
// count or dimension", "embed_onnx: the model gave a value that is not a finite number" (a
// NaN or an infinity, which would make the vector unsearchable). No partial result.
Result<Vectors> local_embed_batch(const EmbedEngine& engine, std::span<const std::string> texts,
                                  const EmbedProgress& progress);

// The sort key of each text: its token count with the special tokens, or its number of
// characters when it cannot be tokenised.
std::vector<size_t> count_tokens(const ModelRunner& runner, std::span<const std::string> texts);

}  // namespace tess::indexing
