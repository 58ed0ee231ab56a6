#include "indexing/local_model/local_model.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/utf8.h"
#include "indexing/local_model/onnx_runner.h"
#include "store/file_io.h"
#include "wrap/onnx/onnx.h"

namespace tess::indexing {
namespace {

using SlotGuard = runtime::PoisonMutex<LocalModelSlot>::Guard;

Result<SlotGuard> lock_slot(const EmbedEngine& engine) {
  Result<SlotGuard> guard = local_model_slot(engine.model_dir)->lock_unpoisoned();
  if (!guard.ok()) return Error::coded("embed_onnx_lock", guard.error().message());
  return guard;
}

// The loading steps shared by init_local_model and local_embed_batch, with the slot locked.
Result<std::shared_ptr<ModelRunner>> ensure_loaded(const EmbedEngine& engine, SlotGuard& slot) {
  if (slot->model) return slot->model;
  if (slot->error) return Error::text(*slot->error);
  Result<std::shared_ptr<ModelRunner>> loaded = load_local_model_files(engine);
  if (!loaded.ok()) {
    slot->error = loaded.error().message();
    return std::move(loaded).error();
  }
  slot->model = std::move(loaded).value();
  slot->error.reset();
  if (!slot->model) return Error::coded("embed_onnx_init", "model unavailable");
  return slot->model;
}

onnx::SessionOptions session_options(const EmbedEngine& engine) {
  onnx::SessionOptions options;
  options.intra_threads =
      static_cast<uint32_t>(std::clamp<uint64_t>(engine.intra_threads, 1, 1024));
  options.allow_spinning = engine.allow_spinning;
  options.cpu_mem_arena = engine.cpu_mem_arena;
  return options;
}

std::vector<size_t> sort_keys(std::span<const Result<Encoding>> encodings,
                              std::span<const std::string> texts) {
  std::vector<size_t> keys(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    keys[i] = encodings[i].ok() ? encodings[i]->ids.size() : count_chars(texts[i]);
  }
  return keys;
}

// Below this many texts a call tokenises on its own thread only.
constexpr size_t kParallelTokenizeMin = 64;

Result<Encoding> tokenize_one(const ModelRunner& runner, std::string_view text) {
  try {
    return runner.tokenize(text);
  } catch (const std::exception& e) {
    return Error::text(e.what());
  }
}

// Tokenises on up to `threads` threads (the inference threads are idle meanwhile), each on a
// contiguous share of the texts; the results keep the input order.
std::vector<Result<Encoding>> tokenize_all(const ModelRunner& runner,
                                           std::span<const std::string> texts, size_t threads) {
  const size_t n = texts.size();
  std::vector<Result<Encoding>> out(n, Result<Encoding>(Error::text("not tokenised")));
  const size_t workers = n < kParallelTokenizeMin ? 1 : std::clamp<size_t>(threads, 1, n / 16);
  const size_t share = (n + workers - 1) / workers;
  const auto tokenize_range = [&](size_t begin) {
    for (size_t i = begin; i < std::min(n, begin + share); ++i) {
      out[i] = tokenize_one(runner, texts[i]);
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (size_t w = 1; w < workers; ++w) helpers.emplace_back(tokenize_range, w * share);
    tokenize_range(0);
  }
  return out;
}

bool all_finite(const Vectors& vectors) {
  for (const std::vector<float>& v : vectors) {
    if (!std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); })) return false;
  }
  return true;
}

// Hands the model's working memory back; there is nobody to tell but standard error.
void release_model_memory(ModelRunner& runner) {
  Status released = ok_status();
  try {
    released = runner.release_memory();
  } catch (const std::exception& e) {
    released = Error::text(e.what());
  }
  if (!released.ok()) {
    diag("embedding", "giving back the model's memory failed: " + released.error().message());
  }
}

// Gives the model's memory back once the folder has been idle for `idle`, or at once
// without a runtime. The slot is locked.
void release_when_idle(const SharedModelSlot& shared, LocalModelSlot& slot,
                       runtime::Runtime* workers, std::chrono::milliseconds idle) {
  if (!slot.model) return;
  if (workers == nullptr) {
    release_model_memory(*slot.model);
    return;
  }
  if (!slot.idle_release) {
    // Slots live as long as the process; the call finds its slot through a weak reference
    // all the same, so that the slot does not own the call that owns it.
    slot.idle_release.emplace(idle, [weak = std::weak_ptr(shared)] {
      const SharedModelSlot held = weak.lock();
      if (!held) return;
      SlotGuard guard = held->lock();
      if (guard->holds == 0 && guard->model) release_model_memory(*guard->model);
    });
  }
  slot.idle_release->schedule(*workers);
}

// The batches of one call, in the sorted order; the slot is locked.
Result<Vectors> embed_sorted(const EmbedEngine& engine, ModelRunner& runner,
                             std::span<const std::string> texts, const EmbedProgress& progress) {
  const size_t n = texts.size();
  // Each text is tokenised once: the counts order the texts, the encodings feed the model.
  const std::vector<Result<Encoding>> encodings =
      tokenize_all(runner, texts, static_cast<size_t>(engine.intra_threads));
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  if (engine.sort_by_length) {
    const std::vector<size_t> keys = sort_keys(encodings, texts);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  }

  const size_t b = static_cast<size_t>(std::max<uint64_t>(engine.batch_size, 1));
  const uint64_t total = (n + b - 1) / b;
  Vectors results(n);
  std::vector<const Encoding*> batch;
  for (size_t start = 0, done = 0; start < n; start += b) {
    const size_t end = std::min(n, start + b);
    batch.clear();
    for (size_t k = start; k < end; ++k) {
      const Result<Encoding>& e = encodings[order[k]];
      if (!e.ok()) return Error::coded("embed_onnx", e.error().message());
      batch.push_back(&*e);
    }
    Result<Vectors> vectors = runner.run(batch);
    if (!vectors.ok()) return Error::coded("embed_onnx", vectors.error().message());
    if (vectors->size() != batch.size() ||
        std::any_of(vectors->begin(), vectors->end(),
                    [](const std::vector<float>& v) { return v.size() != kLocalModelDim; })) {
      return Error::coded("embed_onnx", "unexpected vector count or dimension");
    }
    // A damaged or badly exported model can give NaN; such a vector scores nothing against
    // any query and would leave its document indexed but never found.
    if (!all_finite(*vectors)) {
      return Error::coded("embed_onnx", "the model gave a value that is not a finite number");
    }
    for (size_t k = start; k < end; ++k) results[order[k]] = std::move((*vectors)[k - start]);
    if (progress) progress(++done, total);
  }
  return results;
}

}  // namespace

SharedModelSlot local_model_slot(const std::filesystem::path& model_dir) {
  // Process-wide: the warm-up, every embedding call and every engine of one folder share one
  // loaded model. Slots are never removed.
  static runtime::PoisonMutex<std::map<std::filesystem::path, SharedModelSlot>> slots;
  auto map = slots.lock();
  SharedModelSlot& slot = (*map)[model_dir];
  if (!slot) slot = std::make_shared<runtime::PoisonMutex<LocalModelSlot>>();
  return slot;
}

Status init_local_model(const EmbedEngine& engine) {
  TESS_ASSIGN_OR_RETURN(SlotGuard slot, lock_slot(engine));
  TESS_TRY(ensure_loaded(engine, slot));
  return ok_status();
}

void reset_local_model_error(const EmbedEngine& engine) {
  SlotGuard slot = local_model_slot(engine.model_dir)->lock();
  if (!slot->model) slot->error.reset();
}

Result<std::shared_ptr<ModelRunner>> load_local_model_files(const EmbedEngine& engine) {
  std::string contents[std::size(kLocalModelFiles)];
  for (size_t i = 0; i < std::size(kLocalModelFiles); ++i) {
    const std::filesystem::path path = engine.model_dir / kLocalModelFiles[i];
    Result<std::string> read = store::read_whole_file(path);
    if (!read.ok()) {
      return Error::text("embed_onnx_file:" + path.string() + ": " + read.error().message());
    }
    contents[i] = std::move(read).value();
  }
  TESS_TRY(onnx::ensure_environment());
  LocalModelFiles files{std::move(contents[0]), std::move(contents[1]), std::move(contents[2]),
                        std::move(contents[3]), std::move(contents[4])};
  Result<std::unique_ptr<ModelRunner>> runner = build_onnx_runner(files, session_options(engine));
  if (!runner.ok()) return Error::coded("embed_onnx_init", runner.error().message());
  return std::shared_ptr<ModelRunner>(std::move(runner).value());
}

std::vector<size_t> count_tokens(const ModelRunner& runner, std::span<const std::string> texts) {
  return sort_keys(tokenize_all(runner, texts, 1), texts);
}

Result<Vectors> local_embed_batch(const EmbedEngine& engine, std::span<const std::string> texts,
                                  const EmbedProgress& progress) {
  if (texts.empty()) return Vectors{};
  const SharedModelSlot shared = local_model_slot(engine.model_dir);
  Result<SlotGuard> locked = shared->lock_unpoisoned();
  if (!locked.ok()) return Error::coded("embed_onnx_lock", locked.error().message());
  SlotGuard& slot = *locked;
  TESS_ASSIGN_OR_RETURN(std::shared_ptr<ModelRunner> runner, ensure_loaded(engine, slot));
  Result<Vectors> vectors = embed_sorted(engine, *runner, texts, progress);
  if (slot->holds == 0) {
    release_when_idle(shared, *slot, engine.workers, engine.release_after_idle);
  }
  return vectors;
}

LocalModelHold::LocalModelHold(const EmbedEngine& engine)
    : slot_(local_model_slot(engine.model_dir)),
      workers_(engine.workers),
      idle_(engine.release_after_idle) {
  // A marked lock is used all the same: the count is all this touches.
  ++slot_->lock()->holds;
}

LocalModelHold::~LocalModelHold() {
  SlotGuard slot = slot_->lock();
  if (--slot->holds == 0) release_when_idle(slot_, *slot, workers_, idle_);
}

}  // namespace tess::indexing
