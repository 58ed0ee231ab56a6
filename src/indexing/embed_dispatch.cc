/*
 * Routes a batch of texts to one of three embedders by the provider name and hands back that
 * embedder's result. The local path runs on a blocking worker when the engine has a runtime,
 * otherwise on the calling thread; both ways end in the same guarded call, which turns exceptions
 * into errors.
 */
#include "indexing/embed_dispatch.h"

#include <exception>
#include <memory>
#include <vector>

#include "base/escaped_exception.h"
#include "base/unicode_space.h"
#include "indexing/embed_engine.h"
#include "indexing/hash_embedder.h"
#include "indexing/local_model/local_model.h"
#include "runtime/runtime.h"
#include "store/app_state.h"
#include "wrap/http/http.h"

namespace tess::indexing {
namespace {

// The model call itself; an exception (a failed allocation, say) ends it as a join failure.
Result<Vectors> run_local(const EmbedEngine& engine, std::span<const std::string> texts,
                          const EmbedProgress& progress) {
  // Empty until the call returns, so `what` must be checked before this is dereferenced.
  std::optional<Result<Vectors>> vectors;
  const std::optional<std::string> what = escaped_exception([&] {
    vectors = engine.runner != nullptr ? engine.runner->embed(texts, progress)
                                       : local_embed_batch(engine, texts, progress);
  });
  if (what) return Error::coded("embed_onnx_join", *what);
  return std::move(*vectors);
}

// Local embedding occupies a blocking worker of the runtime for the whole call, with its own
// reference to the engine and its own copy of the texts.
Result<Vectors> embed_local(store::AppState& state, std::span<const std::string> texts,
                            const EmbedProgress& progress) {
  // Checked before the engine, so an empty batch succeeds even when no model is available.
  if (texts.empty()) return Vectors{};
  std::shared_ptr<EmbedEngine> engine = state.embedder;
  if (engine == nullptr) return Error::coded("embed_onnx_init", "model unavailable");
  if (engine->workers == nullptr) return run_local(*engine, texts, progress);
  // Taken before `engine` is moved into the task, which leaves the local pointer null.
  runtime::Runtime& workers = *engine->workers;
  // The outer Result tells whether the task was joined, the inner one carries the model's own
  // answer; an inner error passes through unchanged.
  Result<Result<Vectors>> joined =
      workers
          .spawn_blocking([engine = std::move(engine),
                           owned = std::vector<std::string>(texts.begin(), texts.end()),
                           progress] { return run_local(*engine, owned, progress); })
          .join();
  if (!joined.ok()) return Error::coded("embed_onnx_join", joined.error().message());
  return std::move(joined).value();
}

}  // namespace

Result<Vectors> embed_texts(store::AppState& state, const EmbedConfig& config,
                            std::span<const std::string> texts, const EmbedProgress& progress,
                            const RemoteOptions& remote_options) {
  if (config.provider == kProviderLocal) return embed_local(state, texts, progress);
  if (is_remote_provider(config.provider)) {
    // A blank URL is let through without a shared client: `embed_remote` then gets a temporary
    // one, which lives until that call returns.
    if (state.http == nullptr && !trim_white_space(config.url).empty()) {
      return Error::coded("embed_request", "no HTTP client is available");
    }
    if (state.http == nullptr) {
      return embed_remote(http::Client(), config, texts, progress, remote_options);
    }
    return embed_remote(*state.http, config, texts, progress, remote_options);
  }
  // Calling an empty std::function would throw, hence the test.
  if (progress) progress(1, 1);
  return hash_embed_all(texts, config);
}

}  // namespace tess::indexing
